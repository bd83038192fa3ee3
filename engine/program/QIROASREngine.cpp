// Kavrel, the speech front-end engine: Kavrel <IniFileName>.
#include <cstdio>
#include <cstring>

#include "QIROASREngineConfigure.h"
#include "QIROASREngineRun.h"

namespace {

const char kProgramName[] = "Kavrel";
const char kVersion[] = "V2_201309_dev";

// The release of the whole project, the same for the bridge and the package.
const char kProjectVersion[] = KAVREL_PROJECT_VERSION;

void PrintUsage(std::FILE* out) {
  const char kRule[] = "-----------------------------------------------------------------\n";
  std::fputs(kRule, out);
  std::fprintf(out, "%s [%s %s %s]\n", kProgramName, kVersion, __DATE__, __TIME__);
  std::fprintf(out, "usage： %s <IniFileName>\n\n", kProgramName);
  std::fputs("  option：\n", out);
  std::fputs("   <IniFileName> : The settings file name is specified. \n", out);
  std::fputs(kRule, out);
}

// Line buffering: every message leaves in one write, so the lines of two
// engines sharing one standard error never mix. The buffer holds any line
// the engine writes.
void WriteWholeLines() {
  static char buffer[8192];
  std::setvbuf(stderr, buffer, _IOLBF, sizeof buffer);
}

}  // namespace

// Exit status 0 at the end of the input and on an interrupt; 1 on a wrong
// command line and after any failure (settings, start-up, processing, a
// failed write), so that a supervisor can tell a failure from a stop.
int main(int argc, char* argv[]) {
  WriteWholeLines();
  if (argc < 2) {
    std::fputs("The settings file is not specified.\n", stderr);
    PrintUsage(stderr);
    return 1;
  }
  if (argc > 2) {
    PrintUsage(stderr);
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", kProgramName, kProjectVersion);
    return 0;
  }
  QIROASREngineConfigure settings;
  if (!settings.ReadIniFile(argv[1])) return 1;
  return RunEngine(settings) ? 0 : 1;
}
