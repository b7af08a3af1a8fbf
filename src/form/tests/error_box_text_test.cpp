#include "merovane/form/error_box_text.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace merovane::form {
namespace {

struct ErrorCase {
  std::exception_ptr error;
  std::string shown;
};

class ErrorBoxTextTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorBoxTextTest, ShowsTheErrorsTextWithTheFullStopRule) {
  EXPECT_EQ(ErrorBoxText(GetParam().error), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorBoxTextTest,
    ::testing::Values(
        ErrorCase{std::make_exception_ptr(std::runtime_error("File access denied")),
                  "File access denied."},
        ErrorCase{std::make_exception_ptr(std::runtime_error("I/O error 112")), "I/O error 112."},
        ErrorCase{std::make_exception_ptr(std::runtime_error("Cannot open folder \"D:\\Trip\": "
                                                             "File not found")),
                  "Cannot open folder \"D:\\Trip\": File not found."},
        ErrorCase{std::make_exception_ptr(std::runtime_error("Stopped (by the user)")),
                  "Stopped (by the user)"},
        ErrorCase{std::make_exception_ptr(std::logic_error("")), ""},
        ErrorCase{std::make_exception_ptr(42), "Unexpected error."}));

}  // namespace
}  // namespace merovane::form
