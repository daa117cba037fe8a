// Interim bodies: each is replaced by the real operation of its concern.
#include "../quenlix.h"

// Returns a null reader for any arguments, so no reader is made through either form.
ISettingsReader* Quenlix::NewDatabaseSettingsReader(IDatabase*, const std::string&, const std::string&) { return {}; }  // 32
ISettingsReader* Quenlix::NewDatabaseSettingsReader(THREAD_ID, DATABASE_ID, const std::string&, const std::string&) { return {}; }  // 33
// Answers false for every argument and opens nothing.
bool Quenlix::OpenDatabase(const std::string&, DATABASE_ID, const std::string&) { return {}; }  // 36
IDatabase* Quenlix::GetDatabase(THREAD_ID, DATABASE_ID) { return {}; }  // 37
void Quenlix::CloseAllDatabases() { }  // 38
void Quenlix::CloseThreadDatabases(THREAD_ID) { }  // 39
// Keeps no factory, so HasDatabaseEngine answers false even right after a registration.
void Quenlix::RegisterDatabaseEngine(const std::string&, IDatabaseFactory*) { }  // 76
bool Quenlix::HasDatabaseEngine(const std::string&) { return {}; }  // 77
bool Quenlix::AddAttachedDatabase(const std::string&, const std::string&, DATABASE_ID) { return {}; }  // 78
// Does nothing for any thread.
void Quenlix::ReleaseThreadQueries(THREAD_ID) { }
