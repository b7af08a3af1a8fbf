#pragma once

#include <exception>
#include <string>

namespace merovane::form {

// What the error box says for an error that reached it: the error's own text with the
// full-stop rule, "Unexpected error." for anything that carries no text.
std::string ErrorBoxText(const std::exception_ptr& error);

}  // namespace merovane::form
