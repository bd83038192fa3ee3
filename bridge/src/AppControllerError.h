#ifndef BREVAN_APP_CONTROLLER_ERROR_H
#define BREVAN_APP_CONTROLLER_ERROR_H

#include <stdexcept>
#include <string>

// A failure of the engine side: an engine that could not start or stop, a
// pipe failure, a record of an unknown type. The bridge ends on it.
class AppControllerError : public std::runtime_error {
 public:
  explicit AppControllerError(const std::string& message)
      : std::runtime_error("[AppcontrollerError] " + message) {}
};

#endif  // BREVAN_APP_CONTROLLER_ERROR_H
