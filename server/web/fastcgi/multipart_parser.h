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

// Whether the parameters' CONTENT_TYPE is multipart/form-data (in any case),
// and its boundary (BoundaryParameter).
bool MultipartBoundary(const StrMap& params, std::string& boundary);

// The value of the first "boundary" parameter of a Content-Type value, as
// RFC 2045 and 2046 write it: the name in any case, the value a token up to
// the next ";" or the end (trailing blanks dropped), or a quoted string
// without its quotes. The value keeps its case. Empty without one.
std::string BoundaryParameter(const std::string& contentType);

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
// taken as given. Header names are compared upper-cased; a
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

// What the splitter finds, in body order: a part's start (its headers read,
// contentStart set), its content in pieces, then its end (contentLength set),
// or, when the body ends before its delimiter, its cut.
class MultipartSink
{
public:
	virtual ~MultipartSink() = default;
	virtual void PartStarts(const MultipartPart& part) = 0;
	virtual void PartContent(const char* data, size_t length) = 0;
	virtual void PartEnds(const MultipartPart& part) = 0;
	virtual void PartCutShort() = 0;
};

// Cuts a body into parts as it arrives, in pieces of any size, with the same
// result as SplitMultipartBody over the whole. Content goes to the sink as it
// is read, except the few bytes that may begin a delimiter line: those wait
// for the next piece. A delimiter line's blanks count up to
// kMaxDelimiterBlanks; a longer run is content. What it holds back stays
// below the delimiter's length plus kMaxDelimiterBlanks plus 4 bytes.
// Not thread safe.
const size_t kMaxDelimiterBlanks = 1024;
class MultipartSplitter
{
public:
	MultipartSplitter(const std::string& boundary, size_t maxParts, MultipartSink& sink);
	void Feed(const char* data, size_t length);
	// The body's end: a part without its delimiter is cut short.
	void Finish();
	// Lets go of memory kept beyond the few bytes it holds back.
	void Compact() { held_.shrink_to_fit(); }
	// One part more than maxParts was found; nothing after it is read.
	bool tooManyParts() const { return parts_ > maxParts_; }

private:
	enum class State
	{
		SeekDelimiter,
		SkipLineEnd,  // the two bytes after a delimiter, read unseen
		LineStart,    // a header name, or the blank line that ends the headers
		HeaderValue,
		PartContent,
		Done
	};
	enum class Line
	{
		Delimiter,
		NotDelimiter,
		Undecided  // the bytes that tell have not come yet
	};
	size_t Process(const char* data, size_t length, bool end);
	size_t Content(const char* data, size_t length, size_t at, bool end);
	Line LineAfter(const char* data, size_t length, size_t after, bool end, size_t& lineEnd) const;
	size_t EndPart(const char* data, size_t length, size_t lineEnd);

	const std::string delimiter_;  // "--" + boundary
	const std::string needle_;     // CR LF + delimiter: where content may end
	const size_t maxParts_;
	MultipartSink& sink_;
	State state_ = State::SeekDelimiter;
	std::string held_;   // bytes not yet decided, from offset_ on
	uint64_t offset_ = 0;  // of the first byte Process sees
	size_t skip_ = 0;
	bool atContentStart_ = false;  // an empty part may carry its delimiter at once
	std::string headerName_;   // upper-cased
	std::string headerValue_;
	MultipartPart part_;
	size_t parts_ = 0;
};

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
	bool notStored = false;     // a part's file could not be made or written: nothing stored
	std::vector<StoredUpload> files;  // the stored parts
};

// A body's parts written to their temporary files while the body arrives,
// so that an upload is read once and written once. Of several parts with one
// field name the last is kept. A part whose file cannot be made or written
// (the disk full, no descriptor left) is logged, and then no part is kept,
// nor is a file made for the parts after it: an action must never take an
// upload that was sent for one never sent. More than maxParts parts keep none
// either. The files it made and did not hand on are removed when it ends. Not
// thread safe.
// The server must outlive it and the files it stores.
class MultipartUpload : private MultipartSink
{
public:
	MultipartUpload(IServer& server, const std::string& boundary, size_t maxParts);
	~MultipartUpload() override;
	MultipartUpload(const MultipartUpload&) = delete;
	MultipartUpload& operator=(const MultipartUpload&) = delete;

	void Feed(const char* data, size_t length) { splitter_.Feed(data, length); }
	// Writes the current part's content held so far to its file and lets go
	// of that memory: for a body whose connection waits for its peer, so that
	// an upload in flight holds no block of its own meanwhile. A write that
	// fails is logged and keeps every part from being stored, as in Feed.
	void WriteOut();
	// The body has ended: stores the complete parts under a new key (when
	// readFailed, with too many parts or with a part not stored, none, and
	// their files are removed). Called once.
	MultipartResult Store(bool readFailed = false);

private:
	struct Written
	{
		MultipartPart part;
		std::u16string path;
	};
	void PartStarts(const MultipartPart& part) override;
	void PartContent(const char* data, size_t length) override;
	void PartEnds(const MultipartPart& part) override;
	void PartCutShort() override;
	// Writes what block_ holds; false when there is no file to write to (any
	// more).
	bool WriteBlock();
	void WriteFailed();
	// A part could not be stored: no part will be.
	void PartLost();
	void DropOpenFile();

	static constexpr size_t kBlock = size_t(64) << 10;  // as much as one record holds
	IServer& server_;
	MultipartSplitter splitter_;
	MultipartPart current_;
	IFile* open_ = nullptr;  // the current part's file; null when it could not be made or written
	bool notStored_ = false;  // a part's file could not be made or written
	std::string block_;      // content of the current part not yet written
	std::vector<Written> written_;
};

// Makes a new key with IServer::NewPostFileKey and stores every part as a
// temporary file (IServer::StorePostFile); of several parts with one field
// name the last is kept. The body is bodyText, or, when bodyFile is given, its
// first bodyLength bytes. Each part's file is closed once written and opened
// again (at its start) when the action first uses it, so a form with many
// fields holds no descriptor. A part whose file cannot be made or written is
// logged and no part is stored (notStored). The files are not deleted when
// released: whoever uses them removes them.
// The stored files open through the server, which must outlive them.
MultipartResult ParseMultipartData(IServer& server, const std::string& bodyText, IFile* bodyFile,
	uint64_t bodyLength, const std::string& boundary, size_t maxParts);

PostFileEntry MakePostFileEntry(IFile* file, const std::u16string& fileName, const std::u16string& contentType);
