// Interim bodies: each is replaced by the real operation of its concern.
#include "../quenlix.h"

ISessionMgr* Quenlix::GetSessionManager() { return {}; }  // 40
void Quenlix::StartStreamService(IStreamService*, const std::string&, unsigned short, int, int) { }  // 53
IPipe* Quenlix::ConnectTcp(const std::string&, unsigned short, unsigned int) { return {}; }  // 54
IPipe* Quenlix::WrapSocket(SOCKET_HANDLE) { return {}; }  // 55
void Quenlix::CloseStreamSocket(IPipe*) { }  // 56
