/*
 * Builds the FastCGI records of a request's answer and hands them to the output callback. Write
 * sends one STDOUT or STDERR record per call. EndRequest and EndUnknownRole send the closing
 * records, then mark the request ended and tell the keeper. WriteLast can join the last data
 * record with the end records in one send; it sets endSent_ so that EndRequest sends nothing more.
 */
#include "server/web/fastcgi/fcgi_request.h"

#include <cstring>
#include <stdexcept>

#include "server/web/fastcgi/fcgi_answer_records.h"
#include "server/web/fastcgi/fcgi_record.h"
#include "server/web/fastcgi/multipart_parser.h"

using namespace fcgi_record;

FCGIRequest::FCGIRequest(FcgiOutputCallback& output, FcgiRequestKeeper& keeper, FcgiBodyBounds& bodies,
	uint16_t requestId, int requestRole, bool keep)
	: id_(requestId),
	  role_(requestRole),
	  keepConnection_(keep),
	  output_(output),
	  keeper_(keeper),
	  bodies_(bodies),
	  body_(bodies)
{
}

FCGIRequest::~FCGIRequest() = default;

void FCGIRequest::RefuseBody(BodyFault fault)
{
	body_.Drop();
	bodyFault_ = fault;
	// What is dropped from now on counts in no bound; the request stays
	// unfinished until its body's end.
	body_.ReleaseClaim();
}

void FCGIRequest::Write(const char* data, size_t length, bool error_stream)
{
	if (length > kMaxContent)
		throw std::out_of_range("Can't send messages of that size.");
	if (length == 0)
		return;
	char header[kHeaderLength];
	PutHeader(header, error_stream ? kStderr : kStdout, id_, static_cast<uint16_t>(length));
	output_.SendRecord(header, sizeof(header), data, length);
}

void FCGIRequest::Write(const std::string& data)
{
	Write(data.data(), data.size(), false);
}

void FCGIRequest::EndRequest()
{
	if (!endSent_)
	{
		char records[kEndRecordsLength];
		PutEndRecords(records, id_);
		output_.Send(records, sizeof(records));
	}
	// Set only after the send has returned: when the send throws, the request stays open and the
	// keeper is not told.
	ended_ = true;
	keeper_.RequestEnded(*this);
}

void FCGIRequest::EndUnknownRole()
{
	char record[kUnknownRoleLength];
	PutUnknownRole(record, id_);
	output_.Send(record, sizeof(record));
	ended_ = true;
	keeper_.RequestEnded(*this);
}

void FCGIRequest::WriteLast(const char* data, size_t length)
{
	if (!endWithLastWrite_ || aborted_ || endSent_)
	{
		Write(data, length, false);
		return;
	}
	if (length > kMaxContent)
		throw std::out_of_range("Can't send messages of that size.");
	// The last record, then the end records: one buffer, one send.
	char header[kHeaderLength];
	char end[kEndRecordsLength];
	PutEndRecords(end, id_);
	// With no data, no empty STDOUT record is built and only the end records go out.
	if (length == 0)
	{
		output_.Send(end, sizeof(end));
	}
	else
	{
		PutHeader(header, kStdout, id_, static_cast<uint16_t>(length));
		// A small answer is put together on the stack.
		char small[4096];
		std::string large;
		const size_t total = sizeof(header) + length + sizeof(end);
		char* records = small;
		// With 5000 bytes of data the total is larger than the 4096-byte stack buffer, so the heap
		// string holds the records instead.
		if (total > sizeof(small))
		{
			large.resize(total);
			records = &large[0];
		}
		std::memcpy(records, header, sizeof(header));
		std::memcpy(records + sizeof(header), data, length);
		std::memcpy(records + sizeof(header) + length, end, sizeof(end));
		output_.Send(records, total);
	}
	endSent_ = true;
}
