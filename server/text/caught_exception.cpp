/*
 * Rethrows the handled exception to read its text for a log line.
 */
#include "server/text/caught_exception.h"

#include <exception>

std::string CaughtExceptionText()
{
	try
	{
		throw;
	}
	catch (const std::exception& e)
	{
		return e.what();
	}
	catch (...)
	{
		return "an exception that is not a std::exception";
	}
}
