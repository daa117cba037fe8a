#pragma once

#include <string>

class IFile;

// One uploaded file. Once stored with IServer::StorePostFile the file is owned
// by the uploaded-files table and released by IServer::ReleasePostFiles.
struct PostFileEntry
{
	IFile* file = nullptr;
	// File name and content type as the client sent them, one unit per byte:
	// 0x00-0x7F keep their value, 0x80-0xFF become 0xFF80-0xFFFF. The bytes
	// sent (UTF-8 from browsers) are the low byte of each unit.
	std::u16string name;
	std::u16string content_type;
};
