// The download: the exchanges that write firmware, sound data and the GPS database into the device,
// and the texts they show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "download/Failure.h"
#include "download/ProgressLayout.h"
#include "wire/Wire.h"

namespace ostra::download {

enum class TransferResult {
    Aborted,        // no answer in time, wrong answer, retries used up, no memory
    EndAcked,       // every packet went out and the closing "END" was acknowledged
    EndNotAcked,    // every packet went out; the closing "END" was not acknowledged
    FileIncorrect,  // the file's "DRSW" mark is missing; nothing was sent
};

// What a transfer came to: how far it got, and the typed failure that stopped it (Aborted) or that
// its closing "END" met (EndNotAcked); kind None otherwise.
struct TransferOutcome {
    TransferResult result = TransferResult::Aborted;
    Failure failure;
};

struct FirmwareJob {
    wire::Component which = wire::Component::Ui;
    int64_t dataStart = 0;  // where the data area begins in the image
    uint64_t size = 0;      // S: data area and descriptor
    uint32_t packets = 0;   // n
    char headerTag[3] = {}; // a component whose tag comes with the header: the tag read with "DRSW"
};

// The database's clearing phase ends the run when it lasts longer than this. The longest a device
// needs: a tick for each 512 packets of the largest database a count can carry (65535 packets),
// each up to 1000 ms after the one before, about two minutes; the limit is four times that.
constexpr uint32_t CLEARING_TICKS_LONGEST = 0xFFFF / 512 + 1;
constexpr uint32_t CLEARING_LIMIT_MS = 4 * CLEARING_TICKS_LONGEST * wire::TO_CLEAR_TICK;

// The transfer log of the database write, in the working directory.
constexpr const char* TRANSFER_LOG_NAME = "test_log.txt";

// Texts of the end of a run.
constexpr const char* MSG_MODEL = "Not correct model, Download failed !";
constexpr const char* MSG_OPEN_FAILED = "File open failed!";
constexpr const char* MSG_FILE_INCORRECT = "File incorrect!";
constexpr const char* MSG_NO_GPS = "M5 is No GPS, can't download.";
constexpr const char* MSG_COMPLETED = "Download completed!";
constexpr const char* MSG_INTERRUPTED = "Download interrupted.";  // the command line's; the window never stops a run
constexpr const char* MSG_REFUSED_DOWNGRADE = "Download refused: it would put older firmware into the device.";
constexpr const char* INTERRUPTED_TEXT = "stopped from outside";
constexpr const char* MSG_FAILED = " D O W N L O A D  F A I L E D ! ! ! \r\n\r\n P l e a s e   r e t r y   a g a i n "
                                   ",\r\n a f t e r   r e c o n n e c t"
                                   "   t h e   U S B   c a b l e .";

}  // namespace ostra::download
