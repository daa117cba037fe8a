/*
 * Appends every write to one in-memory text; the error-stream flag is ignored.
 */
#include "server/actions/string_output_stream.h"

void CStringOutputStream::Write(const char* data, size_t length, bool)
{
	text_.append(data, length);
}

void CStringOutputStream::Write(const std::string& data)
{
	text_ += data;
}
