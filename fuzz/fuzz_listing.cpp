// Any listing block a server may send, up to 1024 bytes: the decoder must
// never read past the block nor hand on a name longer than its buffer, and
// every entry it hands on must land in a directory list as the retrieval
// stores it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dirlist.h"
#include "fsp.h"
#include "printdebug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (SetDebugSink([](std::string_view) {}), true);
    (void)quiet;
    if (size > FSP_MAX_REPLY_BLOCK) size = FSP_MAX_REPLY_BLOCK;
    // A heap block of exactly the block's length, so any read past it is caught.
    std::vector<uint8_t> block(data, data + size);

    DIR_LIST_PTR list = DL_Create(nullptr);
    std::vector<std::string> names;
    const uint16_t n = FSP_DecodeDirBlock(block.data(), static_cast<uint16_t>(block.size()),
                                          [&](const char* szName, uint32_t, uint32_t, uint16_t wFlags) {
                                              const std::size_t len = std::strlen(szName);
                                              if (len > DL_NAME_MAX - 1 || wFlags > 1) __builtin_trap();
                                              names.emplace_back(szName, len);
                                              list = DL_AddEntry(list, szName, 0, 0, wFlags);
                                          });
    // Every record takes at least 12 bytes but the last, which may lose its padding.
    if (n != names.size() || n > size / 12 + 1) __builtin_trap();
    // Compacted as a finished listing is.
    list = DL_Compact(list);
    // One block holds far fewer entries than a list can: all of them are kept, whole.
    const uint16_t held = DL_GetNumEntries(list);
    if (held != n) __builtin_trap();
    for (uint16_t i = 0; i < held; ++i) {
        const DIR_ENTRY* e = DL_GetEntry(list, i);
        if (!e || names[i] != e->szName) __builtin_trap();
    }
    DL_Done(list);
    return 0;
}
