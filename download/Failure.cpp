#include "download/Failure.h"

namespace ostra::download {

const char* FailureKindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::None: return "";
    case FailureKind::NoDevice: return "no-device";
    case FailureKind::WrongModel: return "wrong-model";
    case FailureKind::NoAnswer: return "no-answer";
    case FailureKind::WrongAnswer: return "wrong-answer";
    case FailureKind::Refused: return "refused";
    case FailureKind::DeviceGone: return "device-gone";
    case FailureKind::WriteFailed: return "write-failed";
    case FailureKind::ImageChanged: return "image-changed";
    case FailureKind::ImageUnreadable: return "image-unreadable";
    case FailureKind::NoMemory: return "no-memory";
    case FailureKind::Interrupted: return "interrupted";
    case FailureKind::ClearingLimit: return "clearing-limit";
    case FailureKind::NotTaken: return "not-taken";
    case FailureKind::Unverified: return "unverified";
    }
    // Reached only by a value outside the enumerators; it gives an empty string, never null.
    return "";
}

}  // namespace ostra::download
