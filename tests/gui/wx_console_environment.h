// A console application object for tests of code that uses the toolkit's
// sockets and yields (no display needed). Link wx_console_environment.cpp into
// the test binary: it registers a GoogleTest environment that starts the
// toolkit before the first test and cleans it up after the last.
#pragma once
