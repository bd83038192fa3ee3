// Tables of the program (group) names and option names that settings files may use; the option
// name check of QIROoptions::ReadMainWithOptionNameCheck matches against them ignoring ASCII case.
#ifndef KAVREL_OPTIONS_KNOWNNAMES_H
#define KAVREL_OPTIONS_KNOWNNAMES_H

extern const char* const kKnownOptionNames[];
extern const int kKnownOptionNameCount;
extern const char* const kKnownProgramNames[];
extern const int kKnownProgramNameCount;

#endif  // KAVREL_OPTIONS_KNOWNNAMES_H
