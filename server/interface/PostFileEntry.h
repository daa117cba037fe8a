#pragma once

#include <string>

class IFile;

// One uploaded file. Once stored with IServer::StorePostFile the file is owned
// by the uploaded-files table and released by IServer::ReleasePostFiles.
struct PostFileEntry
{
	IFile* file = nullptr;
	std::u16string name;          // as the client sent it
	std::u16string content_type;  // as the client sent it
};
