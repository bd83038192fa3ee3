// Kavrel, the speech front-end engine: Kavrel <IniFileName>.
#include <cstdio>

#include "QIROASREngineConfigure.h"
#include "QIROASREngineRun.h"

namespace {

const char kProgramName[] = "Kavrel";
const char kVersion[] = "V2_201309_dev";

void PrintUsage() {
  const char kRule[] = "-----------------------------------------------------------------\n";
  std::fputs(kRule, stderr);
  std::fprintf(stderr, "%s [%s %s %s]\n", kProgramName, kVersion, __DATE__, __TIME__);
  std::fprintf(stderr, "usage： %s <IniFileName>\n\n", kProgramName);
  std::fputs("  option：\n", stderr);
  std::fputs("   <IniFileName> : The settings file name is specified. \n", stderr);
  std::fputs(kRule, stderr);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fputs("The settings file is not specified.\n", stderr);
    PrintUsage();
    return 1;
  }
  if (argc > 2) {
    PrintUsage();
    return 1;
  }
  // Start-up failures are told by their message alone: the exit status stays 0.
  QIROASREngineConfigure settings;
  if (!settings.ReadIniFile(argv[1])) return 0;
  RunEngine(settings);
  return 0;
}
