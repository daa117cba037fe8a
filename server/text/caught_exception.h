// What a caught exception was, for the one log line that reports it.
#pragma once

#include <string>

// Call only inside a catch block: the what() of the exception being handled,
// or "an exception that is not a std::exception" for any other thrown value.
std::string CaughtExceptionText();
