// multipart/form-data bodies (RFC 2046 / 7578): the body is cut into parts,
// each with its own field name, file name and content type as sent, and every
// part becomes an uploaded file of the request.
//
// SplitMultipartBody is pure; ParseMultipartData stores through the server it is
// given.
// Both may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/interface/PostFileEntry.h"
#include "server/interface/Types.h"

class IFile;
class IServer;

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
// taken as given (quotes included). Header names are compared upper-cased; a
// header name or value keeps its first kMaxMultipartHeaderBytes bytes. At most
// maxParts + 1 parts are returned, so that a caller sees that there were more.
const size_t kMaxMultipartHeaderBytes = 16384;
std::vector<MultipartPart> SplitMultipartBody(const std::string& body, const std::string& boundary,
	size_t maxParts = static_cast<size_t>(-1));

// The same over a body of `length` bytes in a file, read a window at a time so
// that memory stays flat whatever the size. *readFailed (when given) is set
// when the file could not be read to its end; the parts found before are
// returned.
std::vector<MultipartPart> SplitMultipartFile(IFile& body, uint64_t length, const std::string& boundary,
	size_t maxParts = static_cast<size_t>(-1), bool* readFailed = nullptr);

// One stored part's temporary file, and whether anyone has used its IFile
// (read, written, asked its size or its name) since it was stored.
struct StoredUpload
{
	std::u16string path;
	std::shared_ptr<const bool> used;
};

// What ParseMultipartData made of a body.
struct MultipartResult
{
	POSTFILE_KEY key = 0;
	bool tooManyParts = false;  // more than maxParts: nothing stored
	bool readFailed = false;    // a spilled body could not be read: nothing stored
	std::vector<StoredUpload> files;  // the stored parts
};

// Makes a new key with IServer::NewPostFileKey and stores every part as a
// temporary file (IServer::StorePostFile); of several parts with one field
// name the last is kept. The body is bodyText, or, when bodyFile is given, its
// first bodyLength bytes. Each part's file is closed once written and opened
// again (at its start) when the action first uses it, so a form with many
// fields holds no descriptor. A part whose file cannot be made or written is
// logged and skipped. The files are not deleted when released: whoever uses
// them removes them.
// The stored files open through the server, which must outlive them.
MultipartResult ParseMultipartData(IServer& server, const std::string& bodyText, IFile* bodyFile,
	uint64_t bodyLength, const std::string& boundary, size_t maxParts);

PostFileEntry MakePostFileEntry(IFile* file, const std::u16string& fileName, const std::u16string& contentType);
