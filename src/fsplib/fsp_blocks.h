// The one block loop of fsplib's retrievals (a listing, a file, the check
// before a file is continued): the request for a position, the prompt on a
// time-out, the server's refusal and the goodbye at the end. What a block
// means is each retrieval's own step. Internal to fsplib.
#pragma once

#include <cstdint>
#include <functional>

#include "fsp.h"

// How a retrieval's block requests ended.
enum class FspBlocksEnd {
    Done,       // the step saw the end
    Failed,     // the server refused a request, or the step failed
    Cancelled,  // the step's callback stopped it
    Silent,     // a request brought no reply, and the time-out was not answered with a retry
};

// What a step makes of one block: ask at the position it left (it may leave
// it where it was, to ask again), or end.
enum class FspBlockNext { More, Done, Failed, Cancelled };

// The requests of one retrieval and what it says of their failures.
struct FspBlockLoop {
    SOCKET s;
    const sockaddr_in* lpsaTo;
    uint8_t cmd;                 // CC_GET_DIR or CC_GET_FILE
    const char* szPath;          // the remote path, with its leading "/"
    uint16_t wDataLen;           // FSP_PathDataLen's count for szPath
    bool bAlwaysGiveUp = false;  // every request given up as one at position 0 is
    // Asked when a request brought no reply: true sends it again. Null gives up.
    std::function<bool()> retry{};
    // The retrieval's debug lines for giving up on a silent server and for
    // the server's refusal; null writes none.
    std::function<void()> gaveUp{};
    std::function<void(const RUBUF& reply)> refused{};
};

// Asks for the block at dwPos, hands each reply that is not a refusal to
// step, and asks again at dwPos (which the step moves) until the step ends
// it. A refusal ends the transfer wherever it points.
using FSP_BLOCK_STEP = std::function<FspBlockNext(const RUBUF& reply)>;
FspBlocksEnd FSP_FetchBlocks(const FspBlockLoop& loop, uint32_t& dwPos, const FSP_BLOCK_STEP& step);

// Ends a transfer with the server's goodbye, unless the server was silent.
void FSP_EndBlocks(const FspBlockLoop& loop, FspBlocksEnd end);
