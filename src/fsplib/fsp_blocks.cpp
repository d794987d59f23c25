// The block loop shared by listings, files and the resume check.
#include "fsp_blocks.h"

FspBlocksEnd FSP_FetchBlocks(const FspBlockLoop& loop, uint32_t& dwPos, const FSP_BLOCK_STEP& step) {
    for (;;) {
        RUBUF* lpReply =
            FSP_InteractBlock(loop.s, loop.lpsaTo, loop.cmd, dwPos, loop.wDataLen, loop.szPath + 1, loop.bAlwaysGiveUp);
        if (!lpReply) {
            if (loop.retry && loop.retry()) continue;
            if (loop.gaveUp) loop.gaveUp();
            return FspBlocksEnd::Silent;
        }
        if (lpReply->cmd == CC_ERR) {
            if (loop.refused) loop.refused(*lpReply);
            return FspBlocksEnd::Failed;
        }
        switch (step(*lpReply)) {
            case FspBlockNext::More: break;
            case FspBlockNext::Done: return FspBlocksEnd::Done;
            case FspBlockNext::Failed: return FspBlocksEnd::Failed;
            case FspBlockNext::Cancelled: return FspBlocksEnd::Cancelled;
        }
    }
}

void FSP_EndBlocks(const FspBlockLoop& loop, FspBlocksEnd end) {
    // A silent server gets no goodbye: the exchange gave up on it after all
    // the transmissions it allows a request at position 0 (or its send or its
    // wait failed, or the wait was cancelled), and the goodbye, a request at
    // position 0 as well, would only wait those retransmissions out again for
    // an answer that is not coming.
    if (end != FspBlocksEnd::Silent) FSP_StopInteract(loop.s, loop.lpsaTo);
}
