// The result formatter (KavrelFilter): its settings file, the four number tables the settings
// may name, and the result lines, each formatted as an n-best block and as display text.
// The input is six parts separated by lines "%%%%": settings, number words, unit words, next
// words, keep words, result lines. The tables are written as n.csv, u.csv, x.csv and k.csv in
// the working directory, so a settings line "INNER_NAME=KoNum;n.csv;u.csv;x.csv;k.csv" loads
// them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QIROFilter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (chdir(fuzz::PrivateDir().c_str()) != 0) {
    std::perror(fuzz::PrivateDir().c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = fuzz::SplitParts(data, size, "%%%%", 6);
  const std::string settings = fuzz::WriteFile("filter.conf", parts[0]);
  fuzz::WriteFile("n.csv", parts[1]);
  fuzz::WriteFile("u.csv", parts[2]);
  fuzz::WriteFile("x.csv", parts[3]);
  fuzz::WriteFile("k.csv", parts[4]);

  for (unsigned char mode : {QIROFilter::kNbest, QIROFilter::kText}) {
    QIROFilter filter;
    if (filter.Initialize(mode, settings) != 0) return 0;
    std::istringstream lines(parts[5]);
    std::string line;
    while (std::getline(lines, line)) filter.ApplyFilter(line);
  }
  return 0;
}
