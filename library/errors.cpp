// Status texts and the last command-file name that prefixes the command-file texts.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <cstring>
#include <cwchar>
#include <iterator>

namespace zk {

// Shared by all hands and threads, so hold g_lastNameLock to read or write it. It has room for 19
// characters and the zero, which must be there because readers stop at it.
char szLastName[20] = "";
Lock g_lastNameLock;

// Zeroing the first character is enough, since the name is read only up to its first zero. A
// command-file text then starts with its own leading blank.
void ClearLastName() {
    Locked lock(g_lastNameLock);
    szLastName[0] = '\0';
}

namespace {

// The text points to a string literal, so a pointer taken from a table stays valid without a copy.
struct ErrorText {
    ZkStatus code;
    const char* text;
};

constexpr const char* kUnknown = "Unknown Zelk error code";

// Order does not matter as long as each code occurs once. A code that is also in kFileTexts would
// never be found here, because that table is searched first.
constexpr ErrorText kTexts[] = {
    {ZK_OK, "No Zelk error"},
    {ZK_ERR_OFF, "The Zelk is apparently switched off"},
    {ZK_ERR_NOT_CONNECTED, "The Zelk is switched off (USB) or is not connected"},
    {ZK_ERR_NOT_WORKING, "The Zelk is not working correctly"},
    {ZK_ERR_NO_CARD, "The Zelk interface card was not detected"},
    {ZK_ERR_NOT_READY, "The Zelk fails to become ready for use"},
    {ZK_ERR_JUMPERS, "The Zelk interface card jumpers are incorrect"},
    {ZK_ERR_PLUS_NOT_READY, "The Zelk Plus fails to become ready for use"},
    {ZK_ERR_NO_INTERRUPT, "The Zelk interrupt is not available for use"},
    {ZK_ERR_IN_USE, "The Zelk is already in use by another program"},
    {ZK_ERR_NO_DMA, "The Zelk DMA channel is not available for use"},
    {ZK_ERR_BAD_HANDLE, "The application supplied an incorrect Zelk handle"},
    {ZK_ERR_BAD_NUMBER, "The application used an incorrect Zelk number"},
    {ZK_ERR_BAD_CODE, "The code passed to the Zelk driver is invalid"},
    {ZK_ERR_BAD_SUBCODE, "The sub-code passed to the Zelk driver is invalid"},
    {ZK_ERR_OUT_FULL, "No room in buffer for characters for the Zelk"},
    {ZK_ERR_IN_EMPTY, "No characters from the Zelk are available"},
    {ZK_ERR_TOO_LONG, "A string sent to or read from the Zelk was too long"},
    {ZK_ERR_LOCK, "Failed to lock host memory for data transfer"},
    {ZK_ERR_UNLOCK, "Failed to unlock host memory after data transfer"},
    {ZK_ERR_AREA_SET, "The transfer area used is already set up"},
    {ZK_ERR_AREA_NOT_SET, "The transfer area used has not been set up"},
    {ZK_ERR_BAD_AREA, "The transfer area number is incorrect"},
    {ZK_ERR_NOT_POSSIBLE, "The operation is not possible with these arguments or in this state"},
    {ZK_ERR_TRANSFER, "Error detected after data transfer to or from the Zelk"},
    {ZK_ERR_NOT_386ENH, "Windows 3.1 is not running in 386 enhanced mode"},
    {ZK_ERR_NO_DRIVER,
     "The Zelk device driver cannot be found\nUSB:   check plugged in and powered\nOther: not installed?"},
    {ZK_ERR_DRIVER_OLD, "The Zelk device driver is too old for use"},
    {ZK_ERR_TIMEOUT, "Character transmissions to the Zelk timed-out"},
    {ZK_ERR_BUFFER_SMALL, "Buffer for text from the Zelk was too small"},
    {ZK_ERR_CALLBACK_SET, "Zelk monitor callback already set up"},
    {ZK_ERR_CALLBACK_BAD, "Zelk monitor callback deregister invalid"},
    {ZK_ERR_CIRC_MISMATCH, "The circular block freed is not the first block, or is longer than it"},
    {ZK_ERR_DRIVER_IO, "Zelk device driver communications failed"},
    {ZK_ERR_TEXT_MEMORY, "Failed to allocate or lock memory for text from the Zelk"},
};

// The command-file texts follow the file name.
constexpr ErrorText kFileTexts[] = {
    {ZK_ERR_CMD_OPEN, " could not be opened or is missing"},
    {ZK_ERR_CMD_READ, " could not be read"},
    {ZK_ERR_CMD_RESOURCE, " command resource could not be found"},
    {ZK_ERR_CMD_MEMORY, " loading: unable to allocate memory"},
    {ZK_ERR_CMD_LOCK, " loading: unable to lock memory"},
    {ZK_ERR_CMD_FORMAT, " loading: bad command format"},
};

// A linear search where the first match wins. Null means only that this table lacks the code,
// which lets the caller go on to the other table or the fallback.
const char* FindText(const ErrorText* begin, const ErrorText* end, ZkStatus code) {
    for (const ErrorText* entry = begin; entry != end; ++entry)
        if (entry->code == code) return entry->text;
    return nullptr;
}

}  // namespace
}  // namespace zk

// Composes the whole text in a local buffer first and cuts it to the caller's size at the end, so
// a name and its suffix are cut as one string. With maxChars 10, ZK_OK gives "No Zelk e": nine
// characters and the terminator.
extern "C" ZKAPI void ZkGetErrorString(ZkStatus code, wchar_t* text, uint16_t maxChars) {
    using namespace zk;
    // There is not even room for the terminator.
    if (maxChars == 0 || text == nullptr) return;

    constexpr size_t kWork = 200;
    wchar_t work[kWork];
    size_t length = 0;
    // Each call continues at the shared length, so successive parts join up; whatever passes 199
    // characters is dropped. Going through unsigned char keeps a name byte such as 0xE9 at 0xE9,
    // where a signed char would widen to a negative value.
    const auto append = [&](const char* part) {
        for (; *part != '\0' && length < kWork - 1; ++part)
            work[length++] = static_cast<wchar_t>(static_cast<unsigned char>(*part));
    };
    if (const char* suffix = FindText(std::begin(kFileTexts), std::end(kFileTexts), code)) {
        {
            // Held just while the name is copied, so that another thread cannot change it halfway.
            Locked lock(g_lastNameLock);
            append(szLastName);
        }
        append(suffix);
    } else {
        const char* found = FindText(std::begin(kTexts), std::end(kTexts), code);
        append(found != nullptr ? found : kUnknown);
    }
    // maxChars is at least 1 here, so the subtraction cannot wrap.
    if (length > size_t{maxChars} - 1) length = size_t{maxChars} - 1;
    // The work buffer has no terminator; length alone says how much of it is filled.
    std::wmemcpy(text, work, length);
    text[length] = L'\0';
}
