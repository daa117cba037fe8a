// Files and temporary files (slots 63-69).
#include "server/quenlix.h"

#include "server/files/file.h"
#include "platform/file_io.h"
#include "server/files/temp_files.h"

// The File is freed here when Open fails, so the caller receives either nullptr or a file that
// opened.
IFile* Quenlix::OpenFile(const std::u16string& path, int mode)  // 63
{
	File* file = new File;
	if (!file->Open(path, mode))
	{
		delete file;
		return nullptr;
	}
	return file;
}

IFile* Quenlix::OpenFile(const std::string& path, int mode)  // 64
{
	// Invalid UTF-8 would cut the name and open (in mode 1 delete) another file.
	std::u16string wide = Utf8ToWide(path);
	if (WideToUtf8(wide) != path)
		return nullptr;
	return OpenFile(wide, mode);
}

IFile* Quenlix::WrapFileHandle(FILE_HANDLE handle)  // 65
{
	if (handle == INVALID_FILE_HANDLE)
		return nullptr;
	return new File(handle);
}

// On failure the log line carries the file's name and the reason Create wrote into why; the File
// is then freed and nullptr returned.
IFile* Quenlix::OpenTempFile()  // 66
{
	File* file = new File;
	std::string why;
	if (!tempFiles_->Create(*file, GetTempDir(), true, &why))
	{
		Log("Error creating temporary file at \"" + file->GetName() + "\": " + why, LL_ERROR);
		delete file;
		return nullptr;
	}
	return file;
}

IFile* Quenlix::OpenScratchFile()  // 67
{
	return OpenTempFile();
}

// When FilePathOf cannot give a narrow path, nothing is removed and the result is false.
bool Quenlix::RemoveFile(const std::u16string& path)  // 68
{
	std::string narrow;
	return FilePathOf(path, &narrow) && platform::RemoveFile(narrow);
}

bool Quenlix::RemoveFile(const std::string& path)  // 69
{
	return platform::RemoveFile(path);
}
