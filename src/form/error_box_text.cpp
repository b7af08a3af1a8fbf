#include "merovane/form/error_box_text.h"

#include <stdexcept>

#include "merovane/text/text.h"

namespace merovane::form {

std::string ErrorBoxText(const std::exception_ptr& error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unexpected error";
  }
  return WithFullStop(message);
}

}  // namespace merovane::form
