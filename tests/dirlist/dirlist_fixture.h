// Shared test scaffolding: captured debug lines, storage seams reset after
// every test, and a check that every test releases the lists it made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dirlist.h"
#include "dlstorage.h"
#include "printdebug.h"

using Lines = std::vector<std::string>;

class DirListTest : public ::testing::Test {
protected:
    void SetUp() override {
        liveAtStart_ = dlstorage::LiveBlocks();
        oldSink_ = SetDebugSink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override {
        SetDebugSink(std::move(oldSink_));
        dlstorage::SetForceMove(false);
        dlstorage::SetFail(false);
        EXPECT_EQ(dlstorage::LiveBlocks(), liveAtStart_) << "lists left unreleased";
    }

    // The lines written since the last call.
    Lines Take() {
        Lines out;
        out.swap(lines_);
        return out;
    }

    DIR_LIST_PTR Add(DIR_LIST_PTR dlp, const char* name, uint16_t flags = 0, uint32_t size = 0, uint32_t time = 0) {
        return DL_AddEntry(dlp, name, size, time, flags);
    }

private:
    Lines lines_;
    DebugSink oldSink_;
    std::size_t liveAtStart_ = 0;
};
