// A database engine for the host-services suites, registered like a plug-in's
// engine: its connections do nothing but count what the host does to them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "server/interface/IDatabaseFactory.h"
#include "server/interface/IDatabaseInt.h"

namespace services_test
{

// Shared tallies, held by the engine and bumped by each connection it makes; the fields are
// atomic, so increments from different threads are not lost.
struct ConnectionCounts
{
	// Incremented in the connection's constructor, so it equals the number of NewConnection calls.
	std::atomic<int> made{0};
	std::atomic<int> releasedOwned{0};  // ReleaseOwnedQueries calls
	// Incremented in the destructor; made minus closed is the number of connections still alive.
	std::atomic<int> closed{0};
};

// Reads return empty results, writes and transactions report success, and Prepare gives null; only
// construction, destruction and ReleaseOwnedQueries leave a trace.
class RecordingConnection : public IDatabaseInt
{
public:
	explicit RecordingConnection(ConnectionCounts& counts) : counts_(counts) { ++counts_.made; }
	~RecordingConnection() override { ++counts_.closed; }
	WENDRO_IOBJECT_RELEASE

	std::vector<StrMap> ReadN(std::string) override { return {}; }
	std::vector<WStrMap> Read(std::string) override { return {}; }
	bool Write(std::string) override { return true; }
	bool BeginImmediateTransaction() override { return true; }
	bool BeginTransaction() override { return true; }
	bool EndTransaction() override { return true; }
	IQuery* Prepare(std::string, bool) override { return nullptr; }
	void ReleaseQuery(IQuery*) override {}
	void ReleaseOwnedQueries() override { ++counts_.releasedOwned; }
	int64_t LastInsertRowId() override { return 0; }
	bool ImportSqlFile(std::string) override { return false; }
	bool DumpToFile(std::string) override { return false; }
	std::string EngineName() override { return "recording"; }
	void DetachAll() override {}
	void AttachAll() override {}
	bool BackupToFile(std::string) override { return false; }
	void ReleaseMemory() override {}
	int ChangedRowCount() override { return 0; }
	bool Open(std::string, const AttachList&) override { return true; }
	IQuery* PrepareCached(int, std::string) override { return nullptr; }

private:
	// A reference, so the counts must outlive the connection; that holds while the engine that
	// made it lives.
	ConnectionCounts& counts_;
};

class RecordingEngine : public IDatabaseFactory
{
public:
	void Release() override {}
	// Each call makes a new heap connection, which adds one to counts.made.
	IDatabaseInt* NewConnection() override { return new RecordingConnection(counts); }

	ConnectionCounts counts;
};

}  // namespace services_test
