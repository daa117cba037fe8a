#include "server/web/multipart_parser.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string_view>

#include "common/string_util.h"
#include "server/interface/IFile.h"
#include "server/interface/IServer.h"
#include "server/web/file_write.h"

namespace
{
enum class State
{
	SeekDelimiter,
	LineStart,  // a header name, or the blank line that ends the headers
	HeaderValue,
	PartContent
};

void AppendBounded(std::string& to, char c)
{
	if (to.size() < kMaxMultipartHeaderBytes)
		to += c;
}

// The part being read: its header line in progress and what its headers said.
struct PartHeaders
{
	std::string name;   // upper-cased
	std::string value;
	MultipartPart part;

	void EndLine()
	{
		if (name == "CONTENT-DISPOSITION")
		{
			part.fieldName = TextBetween("name=\"", "\"", value);
			part.fileName = TextBetween("filename=\"", "\"", value);
		}
		else if (name == "CONTENT-TYPE")
		{
			part.contentType = value;
		}
		name.clear();
		value.clear();
	}
};

// A body held in memory.
class TextSource
{
public:
	explicit TextSource(const std::string& body) : body_(body) {}
	size_t size() const { return body_.size(); }
	char at(size_t pos) { return body_[pos]; }
	size_t find(const std::string& needle, size_t from) { return body_.find(needle, from); }
	bool matches(size_t pos, const std::string& needle)
	{
		return pos <= body_.size() && body_.size() - pos >= needle.size() && body_.compare(pos, needle.size(), needle) == 0;
	}

private:
	const std::string& body_;
};

// A body in a file, seen through one window that moves forward with the scan
// (every look of the splitter is at or after the bytes it looked at last).
class FileSource
{
public:
	FileSource(IFile& file, uint64_t length) : file_(file), length_(static_cast<size_t>(length)) {}
	size_t size() const { return length_; }
	bool failed() const { return failed_; }

	char at(size_t pos)
	{
		if (pos < start_ || pos >= start_ + windowLength_)
			Load(pos);
		return pos >= start_ && pos - start_ < windowLength_ ? window_[pos - start_] : '\0';
	}

	size_t find(const std::string& needle, size_t from)
	{
		while (from < length_ && needle.size() <= length_ - from)
		{
			if (!Covers(from, std::min(length_ - from, kWindow)))
				Load(from);
			if (windowLength_ == 0)
				return std::string::npos;
			const std::string_view view(window_.data(), windowLength_);
			const size_t at = view.find(needle, from - start_);
			if (at != std::string_view::npos)
				return start_ + at;
			const size_t end = start_ + windowLength_;
			if (end >= length_ || windowLength_ < needle.size())
				return std::string::npos;
			from = end - needle.size() + 1;
		}
		return std::string::npos;
	}

	bool matches(size_t pos, const std::string& needle)
	{
		if (pos > length_ || length_ - pos < needle.size())
			return false;
		if (!Covers(pos, needle.size()))
			Load(pos);
		return Covers(pos, needle.size()) && window_.compare(pos - start_, needle.size(), needle) == 0;
	}

	// Writes the bytes [from, from + n) to the file `to`, through the window's
	// buffer (the scan has passed them, and goes on after them).
	bool CopyTo(size_t from, size_t n, IFile& to)
	{
		while (n > 0 && !failed_)
		{
			const size_t piece = std::min(n, kWindow);
			Load(from, piece);
			if (windowLength_ != piece)
				break;
			if (to.Write(window_.data(), static_cast<unsigned>(piece)) != piece)
				return false;
			from += piece;
			n -= piece;
		}
		if (n > 0)
			failed_ = true;
		return n == 0;
	}

private:
	static constexpr size_t kWindow = size_t(1) << 20;  // more than any delimiter
	static constexpr size_t kOverlap = size_t(64) << 10;

	bool Covers(size_t pos, size_t n) const { return pos >= start_ && pos - start_ + n <= windowLength_; }

	// The window from pos on: `most` bytes, or to the end of the body. One
	// buffer for the whole scan, so that no read allocates.
	void Load(size_t pos, size_t most = kWindow + kOverlap)
	{
		start_ = pos;
		windowLength_ = 0;
		const size_t want = std::min(most, length_ - std::min(pos, length_));
		if (want == 0)
			return;
		if (window_.size() < kWindow + kOverlap)
			window_.resize(kWindow + kOverlap);
		if (!file_.Seek(static_cast<int64_t>(pos)))
		{
			failed_ = true;
			return;
		}
		while (windowLength_ < want)
		{
			const unsigned got = file_.Read(&window_[windowLength_], static_cast<unsigned>(want - windowLength_));
			if (got == 0)
				break;
			windowLength_ += got;
		}
		if (windowLength_ != want)
			failed_ = true;
	}

	IFile& file_;
	const size_t length_;
	size_t start_ = 0;
	std::string window_;         // its first windowLength_ bytes are the body from start_ on
	size_t windowLength_ = 0;
	bool failed_ = false;
};

// A delimiter line ends in "--" (the closing one) or in optional blanks and
// CR LF; anything else after "--" + boundary is content that looks alike.
// Sets lineEnd to the first byte after the delimiter's blanks.
template <typename Source>
bool IsDelimiterLine(Source& body, size_t after, size_t& lineEnd)
{
	if (body.matches(after, "--"))
	{
		lineEnd = after;
		return true;
	}
	size_t p = after;
	while (p < body.size() && (body.at(p) == ' ' || body.at(p) == '\t'))
		++p;
	lineEnd = p;
	return p == body.size() || body.matches(p, "\r\n");
}

// Where the content that starts at `start` ends, and where its delimiter line
// goes on after the delimiter and its blanks; false when no delimiter follows.
template <typename Source>
bool FindContentEnd(Source& body, size_t start, const std::string& delimiter, size_t& contentEnd, size_t& lineEnd)
{
	// An empty part may carry its delimiter straight after the blank line.
	if (body.matches(start, delimiter) && IsDelimiterLine(body, start + delimiter.size(), lineEnd))
	{
		contentEnd = start;
		return true;
	}
	const std::string needle = "\r\n" + delimiter;
	for (size_t at = body.find(needle, start); at != std::string::npos; at = body.find(needle, at + 1))
	{
		if (IsDelimiterLine(body, at + needle.size(), lineEnd))
		{
			contentEnd = at;
			return true;
		}
	}
	return false;
}

template <typename Source>
std::vector<MultipartPart> Split(Source& body, const std::string& boundary, size_t maxParts)
{
	std::vector<MultipartPart> parts;
	const std::string delimiter = "--" + boundary;
	PartHeaders headers;
	State state = State::SeekDelimiter;
	size_t pos = 0;
	while (pos < body.size())
	{
		if (state == State::SeekDelimiter)
		{
			// The preamble before the first delimiter is skipped.
			const size_t at = body.find(delimiter, pos);
			if (at == std::string::npos)
				return parts;
			pos = at + delimiter.size() + 2;  // the CR LF after it
			headers = PartHeaders();
			state = State::LineStart;
			continue;
		}
		if (state == State::PartContent)
		{
			size_t contentEnd = 0;
			size_t lineEnd = 0;
			if (!FindContentEnd(body, pos, delimiter, contentEnd, lineEnd))
				return parts;  // cut short: the last part is incomplete
			headers.part.contentStart = pos;
			headers.part.contentLength = contentEnd - pos;
			parts.push_back(headers.part);
			if (parts.size() > maxParts || body.matches(lineEnd, "--"))
				return parts;  // too many, or the closing delimiter (the epilogue is ignored)
			pos = lineEnd + 2;  // the CR LF after it
			headers = PartHeaders();
			state = State::LineStart;
			continue;
		}
		const char c = body.at(pos);
		if (state == State::HeaderValue)
		{
			if (c == '\n')
			{
				headers.EndLine();
				state = State::LineStart;
			}
			else if (c != '\r')
			{
				AppendBounded(headers.value, c);
			}
		}
		else if (c == '\n')
		{
			state = State::PartContent;
		}
		else if (c == ':')
		{
			state = State::HeaderValue;
		}
		else if (c != '\r')
		{
			AppendBounded(headers.name, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
		}
		++pos;
	}
	return parts;
}

// A stored upload: only its name until the action first uses it, then the
// open file. Keeps a form of many fields from holding a descriptor per field,
// and tells whether the action used it at all.
class UploadFile : public IFile
{
public:
	UploadFile(IServer& server, const std::u16string& name, std::shared_ptr<bool> used)
		: server_(server), name_(name), used_(std::move(used))
	{
	}
	~UploadFile() override
	{
		if (open_ != nullptr)
			open_->Release();
	}
	UploadFile(const UploadFile&) = delete;
	UploadFile& operator=(const UploadFile&) = delete;
	WENDRO_IOBJECT_RELEASE

	unsigned Read(char* buffer, unsigned n) override { return Open() ? open_->Read(buffer, n) : 0; }
	std::string Read(unsigned n) override { return Open() ? open_->Read(n) : std::string(); }
	unsigned Write(const char* data, unsigned n) override { return Open() ? open_->Write(data, n) : 0; }
	unsigned Write(const std::string& data) override { return Open() ? open_->Write(data) : 0; }
	bool Seek(int64_t offset) override { return Open() && open_->Seek(offset); }
	int64_t Size() override { return Open() ? open_->Size() : -1; }
	bool ZeroRange(int64_t offset, int64_t length) override { return Open() && open_->ZeroRange(offset, length); }
	bool Flush() override { return Open() && open_->Flush(); }
	std::string GetName() override { return WideToUtf8(UsedName()); }
	std::u16string GetNameWide() override { return UsedName(); }

private:
	bool Open()
	{
		*used_ = true;
		if (open_ == nullptr)
			open_ = server_.OpenFile(name_, OPEN_READ_WRITE);
		return open_ != nullptr;
	}
	const std::u16string& UsedName()
	{
		*used_ = true;
		return name_;
	}

	IServer& server_;
	const std::u16string name_;
	const std::shared_ptr<bool> used_;
	IFile* open_ = nullptr;
};
}  // namespace

std::vector<MultipartPart> SplitMultipartBody(const std::string& body, const std::string& boundary, size_t maxParts)
{
	TextSource source(body);
	return Split(source, boundary, maxParts);
}

std::vector<MultipartPart> SplitMultipartFile(IFile& body, uint64_t length, const std::string& boundary,
	size_t maxParts, bool* readFailed)
{
	FileSource source(body, length);
	std::vector<MultipartPart> parts = Split(source, boundary, maxParts);
	if (readFailed != nullptr)
		*readFailed = source.failed();
	return parts;
}

PostFileEntry MakePostFileEntry(IFile* file, const std::u16string& fileName, const std::u16string& contentType)
{
	PostFileEntry entry;
	entry.file = file;
	entry.name = fileName;
	entry.content_type = contentType;
	return entry;
}

MultipartResult ParseMultipartData(IServer& server, const std::string& bodyText, IFile* bodyFile,
	uint64_t bodyLength, const std::string& boundary, size_t maxParts)
{
	MultipartResult result;
	result.key = server.NewPostFileKey();
	std::unique_ptr<FileSource> fileSource;
	std::vector<MultipartPart> parts;
	if (bodyFile != nullptr)
	{
		fileSource.reset(new FileSource(*bodyFile, bodyLength));
		parts = Split(*fileSource, boundary, maxParts);
		result.readFailed = fileSource->failed();
	}
	else
	{
		parts = SplitMultipartBody(bodyText, boundary, maxParts);
	}
	if (parts.size() > maxParts)
	{
		result.tooManyParts = true;
		return result;
	}
	if (result.readFailed)
		return result;

	// A field sent twice keeps its last part; earlier ones never get a file.
	std::map<std::string, size_t> lastOfName;
	for (size_t i = 0; i < parts.size(); ++i)
		lastOfName[parts[i].fieldName] = i;

	for (size_t i = 0; i < parts.size(); ++i)
	{
		const MultipartPart& part = parts[i];
		if (lastOfName[part.fieldName] != i)
			continue;
		IFile* file = server.OpenScratchFile();
		if (file == nullptr)
		{
			server.Log("Could not open a temporary file for uploaded field \"" + part.fieldName + "\"", LL_ERROR);
			continue;
		}
		const std::u16string name = file->GetNameWide();
		const bool written = fileSource ? fileSource->CopyTo(part.contentStart, part.contentLength, *file)
										: WriteAllToFile(*file, bodyText.data() + part.contentStart, part.contentLength);
		file->Release();
		if (!written)
		{
			server.Log("Could not write the temporary file of uploaded field \"" + part.fieldName + "\"", LL_ERROR);
			server.RemoveFile(name);
			continue;
		}
		auto used = std::make_shared<bool>(false);
		result.files.push_back(StoredUpload{name, used});
		server.StorePostFile(result.key, part.fieldName,
			MakePostFileEntry(new UploadFile(server, name, used), WidenBytes(part.fileName), WidenBytes(part.contentType)));
	}
	return result;
}
