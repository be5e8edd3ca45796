// The device's flash slots from the program's side: the image files (".fli") and their header,
// the slots that hold factory images, the update of a slot from a file, the save of a slot to a
// file, the clear of a slot, the wait for the device's flash work with its progress marks, and
// the restart of a LumoZelk-4 into another image when the slot to write is the one it runs from.
// The windows are behind FlashUi: the frame gives the real ones, tests a script.
#pragma once

#include "probe/flash_directory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CZelkTester;
class ProbeLog;
class QIODevice;

constexpr int32_t kMinFlashImage = 65;
constexpr int32_t kMaxFlashImage = 4'000'000;

// The slots that hold a model's factory images.
bool IsProtectedSlot(int32_t model, int slot);
// The BravaZelk-3A's trim image (slot 13 of a model 7 with firmware code 5 or more), which is
// withheld from clearing unless the profile allows it.
bool IsTrimSlot(int32_t model, int32_t firmware, int slot);
// The profile value Settings\"Can erase protected images".
bool CanEraseProtectedImages();

// The image type of a firmware code, "Unknown (%d)" beyond the known ones.
std::wstring FlashTypeName(int32_t code);
// The text of a flash command's result code.
std::wstring FlashResultText(int32_t code);

struct FlashImageHeader {
    int slot = 0;
    int type = 0;  // the firmware code of the models the image is for
    uint32_t length = 0;
    std::string name;  // as the image has it; shown in capitals
};

// The first header in the image's first 8192 words, or none. `words` is the file as little-endian
// words, the last one filled with zeros.
std::optional<FlashImageHeader> FindFlashHeader(const std::vector<uint32_t>& words);

// What an image file's bytes say before the device is asked anything.
enum class FlashFileCheck { Good, SizeOutOfRange, NoHeader };
struct FlashFileVerdict {
    FlashFileCheck check = FlashFileCheck::Good;
    FlashImageHeader header;
};
FlashFileVerdict CheckFlashFile(const std::vector<uint8_t>& bytes);

// One entry of the slot list: the slot and its line "%02d   %6ld   %s".
struct FlashSlotEntry {
    int slot = 0;
    std::wstring text;
};
// The tester's directory as the slot list shows it: the slots that hold an image; in clear
// mode without the protected slots and, unless `canErase`, without the trim slot.
std::vector<FlashSlotEntry> FlashSlotEntries(const CZelkTester& tester, bool clearMode, bool canErase);

// The answers of a question box (the message-box results).
constexpr int kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7;

// The windows the flash commands show.
class FlashUi {
public:
    virtual ~FlashUi() = default;
    // A message box; `warning` gives it the warning icon.
    virtual void Message(const std::wstring& text, bool warning) = 0;
    // A question box with Yes and No (and Cancel when `withCancel`); the answer.
    virtual int Ask(const std::wstring& text, bool withCancel) = 0;
    // The file dialog for loading an image or for saving one, with the default file name; the
    // chosen path, or empty when the user cancelled.
    virtual std::wstring ChooseFile(bool load, const std::wstring& defaultName) = 0;
    // The slot list (save or clear mode) over the tester's directory; the chosen slot, or -1.
    virtual int ChooseSlot(CZelkTester& tester, bool clearMode) = 0;
};

class CFlashOperations {
public:
    CFlashOperations(CZelkTester& tester, FlashUi& ui) : m_tester(tester), m_ui(ui) {}

    // The three File-menu commands: each opens the device, reads the slot directory, runs, and
    // closes the device; what they report goes to `log`.
    void OnUpdateFlash(ProbeLog& log);
    void OnSaveFlashSlot(ProbeLog& log);
    void OnClearFlashSlot(ProbeLog& log);

    // True when the file holds a valid image for this device and the user agreed to write it;
    // `bytes` is then the whole file and `slot` the slot the image's header names.
    bool ValidateFlashImage(QIODevice& file, std::vector<uint8_t>& bytes, int& slot);
    // Waits up to 60 s for the device's result of a flash command; true when it was 0.
    bool WaitFlashOperation(int slot, const std::wstring& path);
    void ReportFlashResult(int slot, int32_t code, const std::wstring& path);
    // 0 when nothing had to be done, the slot the device ran from when it was restarted into
    // the other image, or a negative status.
    int32_t PrepareSlotForUpdate(int slot);
    // Restarts a LumoZelk-4 into `slot` and opens it again: the slot it ran from, or a negative
    // status (the tester then has no device).
    int32_t RebootToSlot(int slot);
    // Writes an image file into the slot its header names.
    void UpdateFlashFromFile(const std::wstring& path);
    // True when the whole image went into the file; the file is replaced only then.
    bool SaveFlashSlot(const std::wstring& path, int slot);
    // Clears slot `slot`, offering to save the trim image first.
    void ClearFlashSlot(int slot);
    // The file dialog, then the update or the save.
    bool RunFlashFileDialog(int slot, const std::wstring& defaultName, bool load);

    // How long the device may take over a flash command, and the restart's limits.
    static constexpr uint32_t kFlashWaitMs = 60'000;
    static constexpr uint32_t kReopenDelayMs = 120;
    static constexpr uint32_t kReopenLimitMs = 3000;

private:
    void Log(const std::wstring& line, bool newline = true);
    bool Send(const std::string& command);
    // The switch byte and the running slot, asked afresh.
    bool ReadSwitchesNow(int32_t& switches, int32_t& running);
    // The error code with its text: "Error code: %d, %s".
    static std::wstring ErrorCodeText(int32_t code);

    CZelkTester& m_tester;
    FlashUi& m_ui;
};
