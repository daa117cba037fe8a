// multipart/form-data bodies (RFC 2046 / 7578): the body is cut into parts,
// each with its own field name, file name and content type as sent, and every
// part becomes an uploaded file of the request.
//
// SplitMultipartBody is pure; ParseMultipartData stores through TheServer().
// Both may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "interface/PostFileEntry.h"
#include "interface/Types.h"

class IFile;

// One part: its headers' values as bytes, its content as a range of the body.
struct MultipartPart
{
	std::string fieldName;    // name="..." of Content-Disposition; empty without one
	std::string fileName;     // filename="..." of Content-Disposition; empty without one
	std::string contentType;  // Content-Type's value as sent, the blank after the colon included
	size_t contentStart = 0;
	size_t contentLength = 0;
};

// The parts of the body delimited by "--" + boundary, in order. A part's
// content ends before the CR LF that precedes the next delimiter; a part with
// no delimiter after it (a body cut short) is not returned. The boundary is
// taken as given (quotes included). Header names are compared upper-cased.
std::vector<MultipartPart> SplitMultipartBody(const std::string& body, const std::string& boundary);

// Makes a new key with IServer::NewPostFileKey and stores every part as a
// scratch file positioned at its start (IServer::StorePostFile); of several
// parts with one field name the last is kept. Returns the key, also when no
// part was stored. A part whose file cannot be opened or written is logged and
// skipped. The scratch files are not deleted when released: the names of the
// stored ones are appended to scratchFiles, and the caller removes them after
// IServer::ReleasePostFiles (so uploads do not pile up in the temporary folder).
POSTFILE_KEY ParseMultipartData(const std::string& body, const std::string& boundary,
	std::vector<std::u16string>* scratchFiles = nullptr);

PostFileEntry MakePostFileEntry(IFile* file, const std::u16string& fileName, const std::u16string& contentType);
