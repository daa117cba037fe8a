#include "server/web/fastcgi/multipart_parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "common/string_util.h"
#include "server/interface/IFile.h"
#include "server/interface/IServer.h"
#include "server/web/fastcgi/file_write.h"

namespace
{
void AppendBounded(std::string& to, char c)
{
	if (to.size() < kMaxMultipartHeaderBytes)
		to += c;
}

const char* Find(const char* data, size_t length, const std::string& needle)
{
	return static_cast<const char*>(memmem(data, length, needle.data(), needle.size()));
}

// The parts as ranges of the body.
class PartList : public MultipartSink
{
public:
	std::vector<MultipartPart> parts;
	void PartStarts(const MultipartPart&) override {}
	void PartContent(const char*, size_t) override {}
	void PartEnds(const MultipartPart& part) override { parts.push_back(part); }
	void PartCutShort() override {}
};

// Feeds the first `length` bytes of the file to the splitter (or upload) a window at a
// time, so that memory stays flat whatever the size; false when the file
// could not be read to there.
template <typename Target>
bool FeedFile(IFile& file, uint64_t length, Target& splitter)
{
	const size_t kWindow = size_t(1) << 20;
	if (length == 0)
		return true;
	if (!file.Seek(0))
		return false;
	std::string window(static_cast<size_t>(std::min<uint64_t>(length, kWindow)), '\0');
	while (length > 0)
	{
		const unsigned want = static_cast<unsigned>(std::min<uint64_t>(length, window.size()));
		const unsigned got = file.Read(&window[0], want);
		if (got == 0)
			return false;
		splitter.Feed(window.data(), got);
		length -= got;
	}
	return true;
}
}  // namespace

MultipartSplitter::MultipartSplitter(const std::string& boundary, size_t maxParts, MultipartSink& sink)
	: delimiter_("--" + boundary), needle_("\r\n--" + boundary), maxParts_(maxParts), sink_(sink)
{
}

void MultipartSplitter::Feed(const char* data, size_t length)
{
	if (state_ == State::Done || length == 0)
		return;
	// Most pieces leave nothing held: they are read where they lie.
	if (held_.empty())
	{
		const size_t used = Process(data, length, false);
		offset_ += used;
		held_.assign(data + used, length - used);
		return;
	}
	held_.append(data, length);
	const size_t used = Process(held_.data(), held_.size(), false);
	offset_ += used;
	held_.erase(0, used);
}

void MultipartSplitter::Finish()
{
	if (state_ != State::Done)
		Process(held_.data(), held_.size(), true);
	if (state_ == State::PartContent)
		sink_.PartCutShort();
	state_ = State::Done;
	std::string().swap(held_);
}

// Reads from data[0] on (the body from offset_ on) and returns how much of it
// is decided; the rest is seen again with the next piece.
size_t MultipartSplitter::Process(const char* data, size_t length, bool end)
{
	size_t at = 0;
	while (at < length)
	{
		switch (state_)
		{
		case State::Done:
			return length;
		case State::SeekDelimiter:
		{
			// The preamble before the first delimiter is skipped.
			const char* found = Find(data + at, length - at, delimiter_);
			if (found == nullptr)
				return length - (end ? 0 : std::min(length - at, delimiter_.size() - 1));
			at = static_cast<size_t>(found - data) + delimiter_.size();
			skip_ = 2;
			state_ = State::SkipLineEnd;
			break;
		}
		case State::SkipLineEnd:
		{
			const size_t n = std::min(skip_, length - at);
			at += n;
			skip_ -= n;
			if (skip_ == 0)
			{
				headerName_.clear();
				headerValue_.clear();
				part_ = MultipartPart();
				state_ = State::LineStart;
			}
			break;
		}
		case State::PartContent:
			at = Content(data, length, at, end);
			if (state_ == State::PartContent)
				return at;
			break;
		case State::HeaderValue:
		{
			const char c = data[at++];
			if (c == '\n')
			{
				if (headerName_ == "CONTENT-DISPOSITION")
				{
					part_.fieldName = TextBetween("name=\"", "\"", headerValue_);
					part_.fileName = TextBetween("filename=\"", "\"", headerValue_);
				}
				else if (headerName_ == "CONTENT-TYPE")
				{
					part_.contentType = headerValue_;
				}
				headerName_.clear();
				headerValue_.clear();
				state_ = State::LineStart;
			}
			else if (c != '\r')
			{
				AppendBounded(headerValue_, c);
			}
			break;
		}
		case State::LineStart:
		{
			const char c = data[at++];
			if (c == '\n')
			{
				state_ = State::PartContent;
				atContentStart_ = true;
				part_.contentStart = static_cast<size_t>(offset_ + at);
				part_.contentLength = 0;
				sink_.PartStarts(part_);
			}
			else if (c == ':')
			{
				state_ = State::HeaderValue;
			}
			else if (c != '\r')
			{
				AppendBounded(headerName_, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
			}
			break;
		}
		}
	}
	return at;
}

// Content from data[at] on: handed to the sink up to its delimiter line, or
// up to the bytes that may begin one.
size_t MultipartSplitter::Content(const char* data, size_t length, size_t at, bool end)
{
	size_t lineEnd = 0;
	// An empty part may carry its delimiter straight after the blank line.
	if (atContentStart_)
	{
		const size_t have = length - at;
		if (memcmp(data + at, delimiter_.data(), std::min(have, delimiter_.size())) == 0)
		{
			const Line line = have < delimiter_.size()
				? (end ? Line::NotDelimiter : Line::Undecided)
				: LineAfter(data, length, at + delimiter_.size(), end, lineEnd);
			if (line == Line::Undecided)
				return at;
			if (line == Line::Delimiter)
			{
				atContentStart_ = false;
				return EndPart(data, length, lineEnd);
			}
		}
		atContentStart_ = false;
	}
	const auto hand = [&](size_t to) {
		if (to > at)
		{
			sink_.PartContent(data + at, to - at);
			part_.contentLength += to - at;
		}
	};
	for (const char* found = Find(data + at, length - at, needle_); found != nullptr;
		 found = Find(found + 1, static_cast<size_t>(data + length - found - 1), needle_))
	{
		const size_t candidate = static_cast<size_t>(found - data);
		const Line line = LineAfter(data, length, candidate + needle_.size(), end, lineEnd);
		if (line == Line::NotDelimiter)
			continue;
		hand(candidate);
		if (line == Line::Undecided)
			return candidate;
		return EndPart(data, length, lineEnd);
	}
	if (end)
		return length;  // cut short: the last part is incomplete
	// Bytes at the end that begin a delimiter line wait for the next piece.
	size_t keepFrom = length;
	for (size_t from = length - std::min(needle_.size() - 1, length - at); from < length;)
	{
		const char* cr = static_cast<const char*>(memchr(data + from, '\r', length - from));
		if (cr == nullptr)
			break;
		const size_t c = static_cast<size_t>(cr - data);
		if (memcmp(cr, needle_.data(), length - c) == 0)
		{
			keepFrom = c;
			break;
		}
		from = c + 1;
	}
	hand(keepFrom);
	return keepFrom;
}

// A delimiter line ends in "--" (the closing one) or in optional blanks and
// CR LF (or the body's end); anything else after "--" + boundary is content
// that looks alike. Sets lineEnd to the first byte after the delimiter's
// blanks.
MultipartSplitter::Line MultipartSplitter::LineAfter(const char* data, size_t length, size_t after, bool end,
	size_t& lineEnd) const
{
	const size_t have = length - after;
	if (have >= 2 && data[after] == '-' && data[after + 1] == '-')
	{
		lineEnd = after;
		return Line::Delimiter;
	}
	if (have < 2 && !end)
		return Line::Undecided;
	size_t p = after;
	while (p < length && (data[p] == ' ' || data[p] == '\t') && p - after <= kMaxDelimiterBlanks)
		++p;
	if (p - after > kMaxDelimiterBlanks)
		return Line::NotDelimiter;
	lineEnd = p;
	if (p == length)
		return end ? Line::Delimiter : Line::Undecided;
	if (length - p >= 2)
		return data[p] == '\r' && data[p + 1] == '\n' ? Line::Delimiter : Line::NotDelimiter;
	return !end && data[p] == '\r' ? Line::Undecided : Line::NotDelimiter;
}

size_t MultipartSplitter::EndPart(const char* data, size_t length, size_t lineEnd)
{
	sink_.PartEnds(part_);
	++parts_;
	// Too many, or the closing delimiter (the epilogue is ignored).
	if (parts_ > maxParts_ || (length - lineEnd >= 2 && data[lineEnd] == '-' && data[lineEnd + 1] == '-'))
	{
		state_ = State::Done;
		return length;
	}
	skip_ = 2;  // the CR LF after it
	state_ = State::SkipLineEnd;
	return lineEnd;
}

namespace
{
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

std::string BoundaryParameter(const std::string& contentType)
{
	const auto blank = [](char c) { return c == ' ' || c == '\t'; };
	// The parameters follow the media type, each after a ";".
	size_t at = contentType.find(';');
	while (at != std::string::npos && at < contentType.size())
	{
		++at;
		while (at < contentType.size() && blank(contentType[at]))
			++at;
		const size_t nameEnd = contentType.find_first_of("=;", at);
		if (nameEnd == std::string::npos || contentType[nameEnd] == ';')
		{
			at = nameEnd;
			continue;  // a parameter without a value
		}
		std::string name = ToLowerAscii(contentType.substr(at, nameEnd - at));
		while (!name.empty() && blank(name.back()))
			name.pop_back();
		std::string value;
		at = nameEnd + 1;
		if (at < contentType.size() && contentType[at] == '"')
		{
			// A quoted string, its quoted pairs undone; what follows it up to
			// the next ";" is no part of the value.
			for (++at; at < contentType.size() && contentType[at] != '"'; ++at)
			{
				if (contentType[at] == '\\' && at + 1 < contentType.size())
					++at;
				value += contentType[at];
			}
			at = contentType.find(';', at);
		}
		else
		{
			const size_t end = contentType.find(';', at);
			value = contentType.substr(at, end == std::string::npos ? std::string::npos : end - at);
			while (!value.empty() && blank(value.back()))
				value.pop_back();
			at = end;
		}
		if (name == "boundary")
			return value;
	}
	return std::string();
}

bool MultipartBoundary(const StrMap& params, std::string& boundary)
{
	const auto type = params.find("CONTENT_TYPE");
	if (type == params.end() || ToLowerAscii(type->second).find("multipart/form-data") == std::string::npos)
		return false;
	boundary = BoundaryParameter(type->second);
	return true;
}

std::vector<MultipartPart> SplitMultipartBody(const std::string& body, const std::string& boundary, size_t maxParts)
{
	PartList list;
	MultipartSplitter splitter(boundary, maxParts, list);
	splitter.Feed(body.data(), body.size());
	splitter.Finish();
	return list.parts;
}

std::vector<MultipartPart> SplitMultipartFile(IFile& body, uint64_t length, const std::string& boundary,
	size_t maxParts, bool* readFailed)
{
	PartList list;
	MultipartSplitter splitter(boundary, maxParts, list);
	const bool read = FeedFile(body, length, splitter);
	splitter.Finish();
	if (readFailed != nullptr)
		*readFailed = !read;
	return list.parts;
}

PostFileEntry MakePostFileEntry(IFile* file, const std::u16string& fileName, const std::u16string& contentType)
{
	PostFileEntry entry;
	entry.file = file;
	entry.name = fileName;
	entry.content_type = contentType;
	return entry;
}

MultipartUpload::MultipartUpload(IServer& server, const std::string& boundary, size_t maxParts)
	: server_(server), splitter_(boundary, maxParts, *this)
{
}

MultipartUpload::~MultipartUpload()
{
	DropOpenFile();
	for (const Written& w : written_)
		server_.RemoveFile(w.path);
}

void MultipartUpload::PartStarts(const MultipartPart& part)
{
	current_ = part;
	// Once one part is lost none is kept: the rest would only fill the disk.
	if (notStored_)
		return;
	open_ = server_.OpenScratchFile();
	if (open_ == nullptr)
	{
		server_.Log("Could not open a temporary file for uploaded field \"" + part.fieldName + "\"", LL_ERROR);
		PartLost();
	}
}

void MultipartUpload::PartContent(const char* data, size_t length)
{
	if (open_ == nullptr)
		return;
	// Content comes in the pieces the body arrived in, often a few KiB: it
	// goes to the file in blocks.
	if (!block_.empty() && block_.size() + length > kBlock && !WriteBlock())
		return;
	if (length >= kBlock)
	{
		if (!WriteAllToFile(*open_, data, length))
			WriteFailed();
		return;
	}
	if (block_.capacity() < kBlock)
		block_.reserve(kBlock);
	block_.append(data, length);
}

void MultipartUpload::PartEnds(const MultipartPart& part)
{
	if (open_ == nullptr || !WriteBlock())
		return;
	const std::u16string path = open_->GetNameWide();
	open_->Release();
	open_ = nullptr;
	// A field sent twice keeps its last part.
	for (auto w = written_.begin(); w != written_.end(); ++w)
	{
		if (w->part.fieldName == part.fieldName)
		{
			server_.RemoveFile(w->path);
			written_.erase(w);
			break;
		}
	}
	written_.push_back(Written{part, path});
}

void MultipartUpload::PartCutShort()
{
	DropOpenFile();
}

void MultipartUpload::WriteOut()
{
	WriteBlock();
	std::string().swap(block_);
	splitter_.Compact();
}

bool MultipartUpload::WriteBlock()
{
	if (open_ != nullptr && !block_.empty() && !WriteAllToFile(*open_, block_.data(), block_.size()))
	{
		WriteFailed();
		return false;
	}
	block_.clear();
	return open_ != nullptr;
}

void MultipartUpload::WriteFailed()
{
	server_.Log("Could not write the temporary file of uploaded field \"" + current_.fieldName + "\"", LL_ERROR);
	DropOpenFile();
	PartLost();
}

void MultipartUpload::PartLost()
{
	notStored_ = true;
	// The parts written before are kept by no request: their room is the
	// disk's again at once.
	for (const Written& w : written_)
		server_.RemoveFile(w.path);
	written_.clear();
}

void MultipartUpload::DropOpenFile()
{
	block_.clear();
	if (open_ == nullptr)
		return;
	const std::u16string name = open_->GetNameWide();
	open_->Release();
	open_ = nullptr;
	server_.RemoveFile(name);
}

MultipartResult MultipartUpload::Store(bool readFailed)
{
	splitter_.Finish();
	MultipartResult result;
	result.key = server_.NewPostFileKey();
	result.tooManyParts = splitter_.tooManyParts();
	result.readFailed = readFailed;
	result.notStored = notStored_;
	if (result.tooManyParts || result.readFailed || result.notStored)
	{
		for (const Written& w : written_)
			server_.RemoveFile(w.path);
		written_.clear();
		return result;
	}
	for (const Written& w : written_)
	{
		auto used = std::make_shared<bool>(false);
		result.files.push_back(StoredUpload{w.path, used});
		server_.StorePostFile(result.key, w.part.fieldName,
			MakePostFileEntry(new UploadFile(server_, w.path, used), WidenBytes(w.part.fileName),
				WidenBytes(w.part.contentType)));
	}
	written_.clear();
	return result;
}

MultipartResult ParseMultipartData(IServer& server, const std::string& bodyText, IFile* bodyFile,
	uint64_t bodyLength, const std::string& boundary, size_t maxParts)
{
	MultipartUpload upload(server, boundary, maxParts);
	if (bodyFile == nullptr)
	{
		upload.Feed(bodyText.data(), bodyText.size());
		return upload.Store();
	}
	const bool read = FeedFile(*bodyFile, bodyLength, upload);
	return upload.Store(!read);
}
