// main of the FastCGI suites that run the port in-process. Its select and
// worker threads run until the process ends, so the process ends without
// running static destructors under them (as a detached thread may still be
// reading a constant of the host when main returns).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
	const int result = RUN_ALL_TESTS();
	std::fflush(stdout);
	std::fflush(stderr);
	std::_Exit(result);
}
