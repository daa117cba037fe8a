// Server's variants of the helpers the tray program defines its own way.
#include "common/string_util_server.h"

#include "common/path_names.h"

std::string ReadWholeFile(const std::string& fileName)
{
	std::string bytes;
	// The result of ReadFileBytes is ignored because it clears bytes before opening, so a file
	// that cannot be opened gives the same empty string as an empty file.
	ReadFileBytes(fileName, bytes);
	return bytes;
}

std::string FileNameOfPath(const std::string& path, const std::string& separators)
{
	return FileNameOf(path, separators);
}

std::string DirectoryOfPath(const std::string& path, const std::string& separators)
{
	return DirectoryOf(path, separators);
}

std::u16string DirectoryOfPathWide(const std::u16string& path, const std::u16string& separators)
{
	return DirectoryOf(path, separators);
}

void ParseUrlEncoded(const std::string& text, WStrMap& params)
{
	// Values go through UrlDecode, where "%00" is dropped and bad UTF-8 cuts the value; a name
	// already in params is kept.
	ParseUrlEncodedWith(text, params, UrlDecode);
}
