#include "board/BoardServer.h"

// This build has no HTTP library: the board is refused with the reason.
struct CBoardServer::Impl {};

CBoardServer::CBoardServer(CBoardState&) {}

CBoardServer::~CBoardServer() = default;

bool CBoardServer::Start(const BoardAddress&, std::string& why)
{
    why = "this build of ostra has no board";
    return false;
}

int CBoardServer::Port() const { return 0; }

void CBoardServer::Stop() {}
