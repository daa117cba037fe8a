#pragma once

#include "platform/output_file.h"

struct sqlite3;

// Writes the SQL text dump of the connection's main database to out, in the
// exact text of the sqlite3 shell's ".dump" (no table argument): foreign keys
// off, then one transaction with the schema and every row as statements.
// Returns false when part of the dump failed (the text then ends with
// "ROLLBACK; -- due to errors", as the shell writes it). Runs on the caller's
// thread with the connection's own statements; no lock.
bool DumpDatabase(sqlite3* db, platform::OutputFile& out);
