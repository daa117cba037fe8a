#include "web/multipart_parser.h"

#include <cctype>
#include <map>

#include "common/string_util.h"
#include "interface/IFile.h"
#include "quenlix.h"

namespace
{
enum class State
{
	SeekDelimiter,
	LineStart,  // a header name, or the blank line that ends the headers
	HeaderValue,
	PartContent
};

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

bool MatchesAt(const std::string& body, size_t pos, const std::string& needle)
{
	return pos <= body.size() && body.size() - pos >= needle.size() && body.compare(pos, needle.size(), needle) == 0;
}

// A delimiter line ends in "--" (the closing one) or in optional blanks and
// CR LF; anything else after "--" + boundary is content that looks alike.
// Sets lineEnd to the first byte after the delimiter's blanks.
bool IsDelimiterLine(const std::string& body, size_t after, size_t& lineEnd)
{
	if (MatchesAt(body, after, "--"))
	{
		lineEnd = after;
		return true;
	}
	size_t p = after;
	while (p < body.size() && (body[p] == ' ' || body[p] == '\t'))
		++p;
	lineEnd = p;
	return p == body.size() || MatchesAt(body, p, "\r\n");
}

// Where the content that starts at `start` ends, and where its delimiter line
// goes on after the delimiter and its blanks; false when no delimiter follows.
bool FindContentEnd(const std::string& body, size_t start, const std::string& delimiter, size_t& contentEnd,
	size_t& lineEnd)
{
	// An empty part may carry its delimiter straight after the blank line.
	if (MatchesAt(body, start, delimiter) && IsDelimiterLine(body, start + delimiter.size(), lineEnd))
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
}  // namespace

std::vector<MultipartPart> SplitMultipartBody(const std::string& body, const std::string& boundary)
{
	std::vector<MultipartPart> parts;
	const std::string delimiter = "--" + boundary;
	PartHeaders headers;
	State state = State::SeekDelimiter;
	size_t pos = 0;
	while (pos < body.size())
	{
		const char c = body[pos];
		switch (state)
		{
		case State::SeekDelimiter:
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
		case State::HeaderValue:
			if (c == '\n')
			{
				headers.EndLine();
				state = State::LineStart;
			}
			else if (c != '\r')
			{
				headers.value += c;
			}
			break;
		case State::LineStart:
			if (c == '\n')
			{
				state = State::PartContent;
			}
			else if (c == ':')
			{
				state = State::HeaderValue;
			}
			else if (c != '\r')
			{
				headers.name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
			}
			break;
		case State::PartContent:
		{
			size_t contentEnd = 0;
			size_t lineEnd = 0;
			if (!FindContentEnd(body, pos, delimiter, contentEnd, lineEnd))
				return parts;  // cut short: the last part is incomplete
			headers.part.contentStart = pos;
			headers.part.contentLength = contentEnd - pos;
			parts.push_back(headers.part);
			if (MatchesAt(body, lineEnd, "--"))
				return parts;  // the closing delimiter; the epilogue is ignored
			pos = lineEnd + 2;  // the CR LF after it
			headers = PartHeaders();
			state = State::LineStart;
			continue;
		}
		}
		++pos;
	}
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

namespace
{
// Writes the bytes in pieces that IFile's unsigned count can carry.
bool WriteAll(IFile* file, const char* data, size_t length)
{
	const size_t kPiece = 1u << 30;
	while (length > 0)
	{
		const unsigned n = static_cast<unsigned>(length < kPiece ? length : kPiece);
		if (file->Write(data, n) != n)
			return false;
		data += n;
		length -= n;
	}
	return true;
}
}  // namespace

POSTFILE_KEY ParseMultipartData(const std::string& body, const std::string& boundary,
	std::vector<std::u16string>* scratchFiles)
{
	Quenlix* server = TheServer();
	const POSTFILE_KEY key = server->NewPostFileKey();
	const std::vector<MultipartPart> parts = SplitMultipartBody(body, boundary);

	// A field sent twice keeps its last part; earlier ones never get a file.
	std::map<std::string, size_t> lastOfName;
	for (size_t i = 0; i < parts.size(); ++i)
		lastOfName[parts[i].fieldName] = i;

	for (size_t i = 0; i < parts.size(); ++i)
	{
		const MultipartPart& part = parts[i];
		if (lastOfName[part.fieldName] != i)
			continue;
		IFile* file = server->OpenScratchFile();
		if (file == nullptr)
		{
			server->Log("Could not open a temporary file for uploaded field \"" + part.fieldName + "\"", LL_ERROR);
			continue;
		}
		if (!WriteAll(file, body.data() + part.contentStart, part.contentLength) || !file->Seek(0))
		{
			server->Log("Could not write the temporary file of uploaded field \"" + part.fieldName + "\"", LL_ERROR);
			const std::u16string name = file->GetNameWide();
			file->Release();
			server->RemoveFile(name);
			continue;
		}
		if (scratchFiles != nullptr)
			scratchFiles->push_back(file->GetNameWide());
		server->StorePostFile(key, part.fieldName,
			MakePostFileEntry(file, WidenBytes(part.fileName), WidenBytes(part.contentType)));
	}
	return key;
}
