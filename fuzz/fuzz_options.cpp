// The module option file as the engine's modules read it: the tokenizer (tabs, line feeds,
// quotes, backslashes, comments), group prefixes, $NAME expansion, the name check, the defaults
// block, and the typed reads of every option found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "QIROoptions.h"

namespace {

const char kDefaults[] = "FrameLength=20.0\nFrameShift=10.0\nVad=on\nParameter=pow+cep\n";

// Reads every option of set id in every typed form.
void ReadEveryOption(QIROoptions& options, int id) {
  char** names = nullptr;
  if (!options.OptsNameList(id, &names)) return;
  for (char** name = names; *name != nullptr; ++name) {
    char* value = nullptr;
    options.GetOptValue(id, *name, &value);
    QIROutil_free(value);
    value = nullptr;
    options.GetOptDefValue(id, *name, &value);
    QIROutil_free(value);
    int number = 0;
    options.optGetInt(id, *name, &number);
    double real = 0.0;
    options.optGetDouble(id, *name, &real);
    int flag = 0;
    options.optGetBool(id, *name, &flag);
    options.optIsMember(id, *name, "pow cep", "+");
    options.CheckReadAlready(id, *name);
  }
  QIROutil_free2d(reinterpret_cast<void**>(names));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Names the seeds and the dictionary refer to with $NAME.
  setenv("KAVREL_FUZZ_VALUE", "20.0", 1);
  setenv("KAVREL_FUZZ_OPTION", "QIROmmse:FrameLength=25", 1);
  setenv("KAVREL_FUZZ_EMPTY", "", 1);
  setenv("KAVREL_FUZZ_TOKENS", "a=1\tb=\"2 3\"\n#c\\", 1);
  setenv("KAVREL_FUZZ_LONG", std::string(4096, 'x').c_str(), 1);
  setenv("KAVREL_FUZZ_SELF", "$KAVREL_FUZZ_SELF", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteFile("modules.conf", data, size);
  std::string program = "dummy";
  std::string config = "-config=" + path;
  char* argv[] = {program.data(), config.data(), nullptr};

  // Two modules share one option object and one file, as in the engine.
  QIROoptions options;
  for (const char* group : {"QIROmmse", "QIROvad"}) {
    int id = 0;
    const int found = options.ReadMainWithOptionNameCheck(2, argv, &id, group, kDefaults, 0);
    if ((found & 1) != 0) ReadEveryOption(options, id);
  }

  // The same bytes as a defaults block, which goes through the string source.
  const std::string text(reinterpret_cast<const char*>(data), size);
  QIROoptions defaults;
  int id = 0;
  if ((defaults.SetDefOpts(&id, "QIROmfcc", text.c_str()) & 1) != 0) {
    ReadEveryOption(defaults, id);
  }
  return 0;
}
