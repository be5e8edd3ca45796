/*
 * Checks how an XML machine description becomes a MachineDesc, and that a bad one is refused as a
 * whole with a message that leads to the spot. Small helpers wrap one line of XML in a complete
 * machine, so the line numbers in the expected messages follow from the wrapping. Tables of bad
 * input go through errorOf, which turns the exception into text, while good input is parsed and
 * compared field by field. Reading from disk is tried with real files, and currentMachine() in
 * forked children, because it reads the environment once per process.
 */
#include "machine/machine.h"

#include "machine/faults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using zsim::Connection;
using zsim::MachineDesc;
using zsim::MachineError;
using zsim::Model;

// Turns the outcome of a parse into text that can be compared. Only MachineError is caught; an
// exception of another type escapes and fails the test that called.
std::string errorOf(const std::string& xml, const std::string& source = "bench.xml") {
    try {
        zsim::parseMachine(xml, source);
    } catch (const MachineError& e) {
        return e.what();
    }
    // Stands for "no error". It matches no expected message, so input that is wrongly accepted
    // fails the comparison and shows up in the output as this word.
    return "(accepted)";
}

// A machine with one device; `inner` goes inside <device>, `attrs` onto it.
std::string oneDevice(const std::string& attrs, const std::string& inner = "") {
    return "<machine>\n  <device " + attrs + ">\n" + inner + "  </device>\n</machine>\n";
}

// A refusal checked by fragments: `where` and `reason` need only occur somewhere in the message.
// This suits messages whose remaining words are of no interest to the case.
struct BadCase {
    const char* label;
    std::string xml;
    const char* where;  // "line N: <element>" or "line N" for what has no element
    const char* reason;
};

// Attributes of a valid device, without the tag around them, so a case can append one more to
// provoke an error. These strings must stay above the tables that use them: globals in one source
// file are initialised in the order they are written.
const std::string kGood = "number=\"1\" connection=\"usb-high\" model=\"BRAVA3\"";
// A device on an interface card, for lines that a USB device would refuse for their connection
// before the error under test could show.
const std::string kOnCard = "number=\"1\" connection=\"amcc-pci\" model=\"LUMO3\"";

const BadCase kBadCases[] = {
    {"unclosed element", "<machine>\n  <device number=\"1\"\n</machine>\n", "line 3", "bad XML"},
    {"foreign root", "<?xml version=\"1.0\"?>\n<computer/>\n", "line 2: <computer>", "root element must be <machine>"},
    {"no root", "<?xml version=\"1.0\"?>\n", "line 2", "bad XML: No document element"},
    {"two roots", "<machine/>\n<machine/>\n", "line 2: <machine>", "second root element"},
    {"attribute on machine", "<machine kind=\"big\"/>", "line 1: <machine>", "unknown attribute kind"},
    {"foreign element in machine", "<machine>\n<card/>\n</machine>", "line 2: <card>", "unknown element"},
    {"text in machine", "<machine>\nhello\n</machine>", "line 1: <machine>", "unexpected text"},
    {"unknown model", oneDevice("number=\"1\" connection=\"isa\" model=\"BRAVA9\""), "line 2: <device>",
     "unknown model \"BRAVA9\""},
    {"unknown connection", oneDevice("number=\"1\" connection=\"usb-super\" model=\"STD\""), "line 2: <device>",
     "unknown connection \"usb-super\""},
    {"connection in capitals", oneDevice("number=\"1\" connection=\"ISA\" model=\"STD\""), "line 2: <device>",
     "unknown connection \"ISA\""},
    {"missing model", oneDevice("number=\"1\" connection=\"isa\""), "line 2: <device>", "missing attribute model"},
    {"missing number", oneDevice("connection=\"isa\" model=\"STD\""), "line 2: <device>", "missing attribute number"},
    {"unknown device attribute", oneDevice(kGood + " colour=\"red\""), "line 2: <device>", "unknown attribute colour"},
    {"attribute twice", oneDevice(kGood + " model=\"STD\""), "line 2: <device>", "attribute model given twice"},
    {"number 0", oneDevice("number=\"0\" connection=\"isa\" model=\"STD\""), "line 2: <device>",
     "number is 0, must be 1 to 8"},
    {"number 9", oneDevice("number=\"9\" connection=\"isa\" model=\"STD\""), "line 2: <device>",
     "number is 9, must be 1 to 8"},
    {"number not a number", oneDevice("number=\"one\" connection=\"isa\" model=\"STD\""), "line 2: <device>",
     "bad number \"one\""},
    {"negative number", oneDevice("number=\"-1\" connection=\"isa\" model=\"STD\""), "line 2: <device>",
     "bad number \"-1\""},
    {"trailing junk", oneDevice("number=\"2x\" connection=\"isa\" model=\"STD\""), "line 2: <device>",
     "bad number \"2x\""},
    {"bare 0x", oneDevice("number=\"0x\" connection=\"isa\" model=\"STD\""), "line 2: <device>", "bad number \"0x\""},
    {"empty number", oneDevice("number=\"\" connection=\"isa\" model=\"STD\""), "line 2: <device>", "bad number \"\""},
    {"subtype too large", oneDevice(kGood + " subtype=\"256\""), "line 2: <device>",
     "subtype is 256, must be 0 to 255"},
    {"subtype against BRAVA3A", oneDevice("number=\"1\" connection=\"isa\" model=\"brava3a\" subtype=\"2\""),
     "line 2: <device>", "subtype 2 contradicts model brava3a"},
    {"usb-subclass off USB", oneDevice("number=\"1\" connection=\"isa\" model=\"STD\" usb-subclass=\"1\""),
     "line 2: <device>", "usb-subclass on a device that is not on USB"},
    {"usb-subclass 3", oneDevice("number=\"1\" connection=\"usb-full\" model=\"LUMO3\" usb-subclass=\"3\""),
     "line 2: <device>", "usb-subclass is 3, must be 0 to 2"},
    {"card on USB",
     "<machine>\n  <device number=\"1\" connection=\"usb-high\" model=\"LUMO3\">\n    <card newer=\"no\"/>\n"
     "  </device>\n</machine>",
     "line 3: <card>", "card on a device that is not on an interface card"},
    {"card twice",
     "<machine>\n  <device number=\"1\" connection=\"isa\" model=\"LUMO3\">\n    <card/>\n    <card/>\n"
     "  </device>\n</machine>",
     "line 4: <card>", "card given twice"},
    {"card option not yes or no",
     "<machine>\n  <device number=\"1\" connection=\"amcc-pci\" model=\"LUMO3\">\n"
     "    <card short-cycle=\"1\"/>\n  </device>\n</machine>",
     "line 3: <card>", "short-cycle is \"1\", must be yes or no"},
    {"card switches too large",
     "<machine>\n  <device number=\"1\" connection=\"isa\" model=\"LUMO3\">\n"
     "    <card switches=\"0x100\"/>\n  </device>\n</machine>",
     "line 3: <card>", "switches is 0x100, must be 0 to 255"},
    {"same number twice",
     "<machine>\n  <device number=\"3\" connection=\"isa\" model=\"STD\"/>\n"
     "  <device number=\"0x3\" connection=\"amcc-pci\" model=\"PLUS\"/>\n</machine>",
     "line 3: <device>", "device number 3 given twice"},
    {"unknown registry name", oneDevice(kOnCard, "    <registry name=\"UseDma\" value=\"1\"/>\n"), "line 3: <registry>",
     "unknown registry name \"UseDma\""},
    {"registry Number", oneDevice(kOnCard, "    <registry name=\"Number\" value=\"2\"/>\n"), "line 3: <registry>",
     "Number comes from the device's number attribute"},
    {"registry value too large", oneDevice(kOnCard, "    <registry name=\"UseDMA\" value=\"0x100000000\"/>\n"),
     "line 3: <registry>", "bad number \"0x100000000\""},
    {"registry value far too large",
     oneDevice(kOnCard, "    <registry name=\"UseDMA\" value=\"99999999999999999999\"/>\n"), "line 3: <registry>",
     "bad number"},
    {"registry without value", oneDevice(kOnCard, "    <registry name=\"UseDMA\"/>\n"), "line 3: <registry>",
     "missing attribute value"},
    {"registry attribute", oneDevice(kOnCard, "    <registry name=\"UseDMA\" value=\"1\" type=\"dword\"/>\n"),
     "line 3: <registry>", "unknown attribute type"},
    {"registry twice",
     oneDevice(kOnCard,
               "    <registry name=\"Diagnose\" value=\"1\"/>\n    <registry name=\"Diagnose\" value=\"0\"/>\n"),
     "line 4: <registry>", "registry value Diagnose given twice"},
    {"top box 0", oneDevice(kGood, "    <topbox box=\"0\"/>\n"), "line 3: <topbox>", "box is 0, must be 1 to 6"},
    {"top box 7", oneDevice(kGood, "    <topbox box=\"7\"/>\n"), "line 3: <topbox>", "box is 7, must be 1 to 6"},
    {"same top box twice", oneDevice(kGood, "    <topbox box=\"2\"/>\n    <topbox box=\"2\" kind=\"x\"/>\n"),
     "line 4: <topbox>", "top box 2 given twice"},
    {"unknown fault", oneDevice(kGood, "    <fault name=\"on-fire\"/>\n"), "line 3: <fault>",
     "unknown fault \"on-fire\""},
    {"fault without name", oneDevice(kGood, "    <fault after=\"3\"/>\n"), "line 3: <fault>", "missing attribute name"},
    {"same fault twice", oneDevice(kGood, "    <fault name=\"no-reply\"/>\n    <fault name=\"no-reply\"/>\n"),
     "line 4: <fault>", "fault no-reply given twice"},
    {"foreign element in device", oneDevice(kGood, "    <eeprom/>\n"), "line 3: <eeprom>", "unknown element"},
};

// Three separate checks per case, all of them EXPECT, so one wrong message does not hide the cases
// after it.
TEST(MachineDescription, EachBadDescriptionNamesFileElementAndReason) {
    for (const BadCase& c : kBadCases) {
        // Adds the label to a failure's output; without it the failures of a table would all point
        // at the same source line.
        SCOPED_TRACE(c.label);
        std::string message = errorOf(c.xml);
        // With start position 0, rfind can match only at the very beginning, so this asks whether
        // the message starts with the source name.
        EXPECT_EQ(message.rfind("bench.xml: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.where), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

// Values of faults and top boxes, and what belongs to another connection, each with its whole message.
struct ExactCase {
    // Shown through SCOPED_TRACE when the case fails; it has no part in the comparison.
    const char* label;
    std::string xml;
    std::string message;
};

std::string faultOn(const std::string& device, const std::string& line) {
    return oneDevice(device, "    " + line + "\n");
}

// An ISA device, to show that some values meant for cards depend on the kind of card:
// ForcePCICycles is taken on amcc-pci but refused here.
const std::string kOnIsa = "number=\"1\" connection=\"isa\" model=\"STD\"";

const ExactCase kBadValues[] = {
    {"fault number that is text", faultOn(kGood, "<fault name=\"transfer-short\" bytes=\"lots\"/>"),
     "bench.xml: line 3: <fault>: fault \"transfer-short\": attribute \"bytes\" is not a number: \"lots\""},
    {"fault number out of range", faultOn(kGood, "<fault name=\"err-on-command\" command=\"ERR2\" code=\"0\"/>"),
     "bench.xml: line 3: <fault>: fault \"err-on-command\": attribute \"code\" must lie from 1 to 255"},
    {"flash result code out of range", faultOn(kGood, "<fault name=\"flash-error\" code=\"-11\"/>"),
     "bench.xml: line 3: <fault>: fault \"flash-error\": attribute \"code\" must lie from -10 to -1"},
    {"unknown fault attribute", faultOn(kGood, "<fault name=\"no-reply\" colour=\"red\"/>"),
     "bench.xml: line 3: <fault>: fault \"no-reply\": attribute \"colour\" is not known for this fault"},
    {"missing required fault attribute", faultOn(kGood, "<fault name=\"err-on-command\"/>"),
     "bench.xml: line 3: <fault>: fault \"err-on-command\": attribute \"command\" is required"},
    {"missing source", faultOn(kGood, "<fault name=\"ext-convert-wired\"/>"),
     "bench.xml: line 3: <fault>: fault \"ext-convert-wired\": attribute \"source\" is required"},
    {"unknown source", faultOn(kGood, "<fault name=\"ext-convert-wired\" source=\"dac\"/>"),
     "bench.xml: line 3: <fault>: fault \"ext-convert-wired\": attribute \"source\" must be \"bri\", \"digital-out\" "
     "or "
     "\"clock2\""},
    {"lost packets every 0", faultOn(kGood, "<fault name=\"lost-usb-packets\" every=\"0\"/>"),
     "bench.xml: line 3: <fault>: fault \"lost-usb-packets\": attribute \"every\" must lie from 1 to 1000000"},
    {"endpoint stall without its endpoint", faultOn(kGood, "<fault name=\"usb-endpoint-stall\" after=\"4\"/>"),
     "bench.xml: line 3: <fault>: fault \"usb-endpoint-stall\": attribute \"endpoint\" is required"},
    {"request fault on a request beyond a byte", faultOn(kGood, "<fault name=\"usb-request-hang\" request=\"256\"/>"),
     "bench.xml: line 3: <fault>: fault \"usb-request-hang\": attribute \"request\" must lie from 0 to 255"},
    {"wedged neither yes nor no", faultOn(kGood, "<fault name=\"usb-endpoint-stall\" endpoint=\"0x81\" wedged=\"1\"/>"),
     "bench.xml: line 3: <fault>: fault \"usb-endpoint-stall\": attribute \"wedged\" must be \"yes\" or \"no\""},
    {"USB request fault on a card", faultOn(kOnCard, "<fault name=\"usb-request-stall\"/>"),
     "bench.xml: line 3: <fault>: fault usb-request-stall is not for a device on amcc-pci (only on usb-full, "
     "usb-high)"},
    {"card fault with a parameter", faultOn(kOnCard, "<fault name=\"card-bus-error\" after=\"3\"/>"),
     "bench.xml: line 3: <fault>: fault \"card-bus-error\": attribute \"after\" is not known for this fault"},
    {"top box kind that is text", faultOn(kGood, "<topbox box=\"1\" kind=\"analogue\"/>"),
     "bench.xml: line 3: <topbox>: top box 1: attribute kind is \"analogue\", must be 1 to 63"},
    {"top box serial too large", faultOn(kGood, "<topbox box=\"2\" serial=\"1000000\"/>"),
     "bench.xml: line 3: <topbox>: top box 2: attribute serial is \"1000000\", must be 0 to 999999"},
    {"unknown top box attribute", faultOn(kGood, "<topbox box=\"3\" channels=\"8\"/>"),
     "bench.xml: line 3: <topbox>: top box 3: unknown attribute channels (allowed: box, kind, revision, serial)"},
    {"card fault on USB", faultOn(kGood, "<fault name=\"card-bus-error\"/>"),
     "bench.xml: line 3: <fault>: fault card-bus-error is not for a device on usb-high (only on amcc-pci, second-pci)"},
    {"bus-master fault on ISA", faultOn(kOnIsa, "<fault name=\"card-bus-error\"/>"),
     "bench.xml: line 3: <fault>: fault card-bus-error is not for a device on isa (only on amcc-pci, second-pci)"},
    {"interrupt fault on USB",
     faultOn("number=\"1\" connection=\"usb-full\" model=\"LUMO3\"", "<fault name=\"interrupt-unavailable\"/>"),
     "bench.xml: line 3: <fault>: fault interrupt-unavailable is not for a device on usb-full (only on isa, amcc-pci, "
     "second-pci)"},
    {"USB fault on a card", faultOn(kOnCard, "<fault name=\"lost-usb-packets\"/>"),
     "bench.xml: line 3: <fault>: fault lost-usb-packets is not for a device on amcc-pci (only on usb-full, usb-high)"},
    {"AMCC option on ISA", faultOn(kOnIsa, "<card fast-back-to-back=\"yes\"/>"),
     "bench.xml: line 3: <card>: attribute fast-back-to-back is not for a device on isa (only on amcc-pci)"},
    {"ISA switches on the second PCI interface",
     faultOn("number=\"1\" connection=\"second-pci\" model=\"LUMO3\"", "<card switches=\"0x2E\"/>"),
     "bench.xml: line 3: <card>: attribute switches is not for a device on second-pci (only on isa)"},
    {"card driver value on USB", faultOn(kGood, "<registry name=\"ForcePCICycles\" value=\"1\"/>"),
     "bench.xml: line 3: <registry>: registry value ForcePCICycles is not for a device on usb-high (only on amcc-pci)"},
    {"AMCC value on ISA", faultOn(kOnIsa, "<registry name=\"ForcePCICycles\" value=\"1\"/>"),
     "bench.xml: line 3: <registry>: registry value ForcePCICycles is not for a device on isa (only on amcc-pci)"},
    {"DMA value on USB", faultOn(kGood, "<registry name=\"UseDMA\" value=\"0\"/>"),
     "bench.xml: line 3: <registry>: registry value UseDMA is not for a device on usb-high (only on isa, amcc-pci, "
     "second-pci)"},
};

// Runs each case twice, alone and behind a valid device, to show that a good device in front
// neither hides the error nor survives it.
TEST(MachineDescription, BadValuesAndOtherConnectionsRefuseTheWholeWithTheirMessage) {
    for (const ExactCase& c : kBadValues) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(errorOf(c.xml), c.message);
        // The same line on the machine's second device refuses its first one too.
        std::string both = "<machine>\n  <device number=\"2\" connection=\"isa\" model=\"STD\"/>\n" +
                           c.xml.substr(std::string("<machine>\n").size());
        // The extra device takes up one line, so the offending line moves from 3 to 4 and the rest
        // of the message stays the same. That device has number 2 because the cases use 1; a
        // repeated number would be an error of its own.
        std::string later = c.message;
        later.replace(later.find("line 3"), 6, "line 4");
        EXPECT_EQ(errorOf(both), later);
    }
}

// The counterpart for an error inside the last device, with the fault written on the same line as
// its device.
TEST(MachineDescription, AnErrorInALaterDeviceRefusesTheWhole) {
    std::string xml =
        "<machine>\n  <device number=\"1\" connection=\"isa\" model=\"STD\"/>\n"
        "  <device number=\"2\" connection=\"isa\" model=\"STD\"><fault name=\"bogus\"/></device>\n</machine>";
    // If the text were accepted, errorOf would return its placeholder, in which this fragment does
    // not occur.
    EXPECT_NE(errorOf(xml).find("line 3: <fault>"), std::string::npos);
}

// Only a regular file of bounded size is read: a device, a FIFO without a writer or a file
// without end is refused at once, without waiting on it or reading it all.
TEST(MachineDescription, OnlyARegularFileOfBoundedSizeIsRead) {
    // The process id keeps test runs that share a temporary folder apart.
    std::string dir = ::testing::TempDir() + "machine-files-" + std::to_string(::getpid());
    // An ASSERT, because without the folder none of the files below could be made and the cases
    // would fail for the wrong reason.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // One FIFO that nobody writes to, one file just past the limit and one that fills it exactly.
    std::string fifo = dir + "/fifo.xml", large = dir + "/large.xml", bound = dir + "/bound.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The comment is seven bytes longer than the limit: four for its opening, three for its end
    // and kMaxMachineFile dashes between them.
    std::string comment = "<!--" + std::string(zsim::kMaxMachineFile, '-') + "-->";
    // A valid document in front of the long comment, so that size is the only ground for refusal.
    // The temporary stream closes at the end of the statement, which puts the whole file on disk
    // before it is loaded.
    std::ofstream(large) << "<machine/>" << comment;
    // Ten bytes of "<machine/>", the first limit - 13 bytes of the comment and three bytes for its
    // end add up to exactly the limit.
    std::ofstream(bound) << "<machine/>" << comment.substr(0, zsim::kMaxMachineFile - 13) << "-->";
    struct Case {
        std::string path;
        std::string why;
    };
    // /dev/zero has no useful size and never ends, so a check of the size alone would not stop it;
    // the check for a regular file does. The FIFO would block a plain open until a writer came.
    // The reasons are those that readWholeFile gives.
    const Case cases[] = {
        {dir + "/no-such-machine.xml", "No such file or directory"},
        {dir, "a folder, not a file"},
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {large, "larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            zsim::loadMachine(c.path);
            // Records the failure without leaving the loop, so the other files are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const MachineError& e) {
            // The path stands in front as given, with no line or element, since nothing has been
            // parsed yet.
            EXPECT_EQ(std::string(e.what()), c.path + ": cannot read the machine description: " + c.why);
        }
    }
    // Confirms the arithmetic above. Were the file a byte short, the next check would no longer
    // try the limit itself.
    EXPECT_EQ(std::filesystem::file_size(bound), zsim::kMaxMachineFile);
    // The limit is inclusive: a file of exactly that many bytes is read, and the long comment
    // leaves a machine without devices.
    EXPECT_TRUE(zsim::loadMachine(bound).devices.empty());
    std::filesystem::remove_all(dir);
}

// Links the spelling in a description to the model, its sub-type and the name shown to people.
TEST(MachineDescription, EveryModelWithItsName) {
    struct Case {
        const char* written;
        Model model;
        int subType;
        const char* name;
    };
    // The spellings mix upper and lower case on purpose, as case does not matter for a model.
    // Brava3A has no Model value of its own: it is Brava3 with sub-type 1, which is why the table
    // carries both.
    const Case cases[] = {
        {"STD", Model::Std, 0, "Std Zelk"},
        {"plus", Model::Plus, 0, "Zelkplus"},
        {"Lumo1", Model::Lumo1, 0, "LumoZelk"},
        {"BRAVA1", Model::Brava1, 0, "BravaZelk"},
        {"LUMO2", Model::Lumo2, 0, "LumoZelk mk II"},
        {"BRAVA2", Model::Brava2, 0, "BravaZelk mk II"},
        {"LUMO3", Model::Lumo3, 0, "LumoZelk-3"},
        {"BRAVA3", Model::Brava3, 0, "BravaZelk-3"},
        {"Brava3A", Model::Brava3, 1, "BravaZelk-3A"},
        {"LUMO4", Model::Lumo4, 0, "LumoZelk-4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        MachineDesc m = zsim::parseMachine(
            oneDevice(std::string("number=\"1\" connection=\"isa\" model=\"") + c.written + "\""), "m.xml");
        // Has to stop the test when it fails, because the next lines index the first device
        // unchecked.
        ASSERT_EQ(m.devices.size(), 1u);
        EXPECT_EQ(m.devices[0].model, c.model);
        EXPECT_EQ(m.devices[0].subType, c.subType);
        EXPECT_EQ(zsim::modelName(c.model, c.subType), c.name);
    }
    // A sub-type written out gives the same device; one without a name of its own keeps the base name.
    MachineDesc m =
        zsim::parseMachine(oneDevice("number=\"1\" connection=\"isa\" model=\"BRAVA3\" subtype=\"1\""), "m");
    // subtype="1" on BRAVA3 and the model BRAVA3A lead to the same name, so the two ways of
    // writing it are interchangeable.
    EXPECT_EQ(zsim::modelName(m.devices[0].model, m.devices[0].subType), "BravaZelk-3A");
    // Asks modelName directly, without a description, for a sub-type that has no name.
    EXPECT_EQ(zsim::modelName(Model::Lumo3, 5), "LumoZelk-3");
}

// An absent usb-subclass reads as 0. The second device gives 2, the highest value accepted, so the
// default is seen not to override a written one.
TEST(MachineDescription, UsbSubclassDefaultsToFourPipes) {
    MachineDesc m = zsim::parseMachine(
        "<machine>\n  <device number=\"1\" connection=\"usb-high\" model=\"BRAVA3\"/>\n"
        "  <device number=\"2\" connection=\"usb-full\" model=\"LUMO3\" usb-subclass=\"2\"/>\n</machine>",
        "m.xml");
    ASSERT_EQ(m.devices.size(), 2u);
    EXPECT_EQ(m.devices[0].usbSubclass, 0);
    EXPECT_EQ(m.devices[1].usbSubclass, 2);
}

// Three cards in one machine: one with switches, one with options and one without a <card>
// element. That also shows that the settings of one device do not reach the next.
TEST(MachineDescription, CardSwitchesAndOptions) {
    MachineDesc m = zsim::parseMachine(
        "<machine>\n  <device number=\"1\" connection=\"isa\" model=\"STD\">\n"
        "    <card switches=\"0x1D\" newer=\"no\"/>\n    <fault name=\"card-never-answers\"/>\n  </device>\n"
        "  <device number=\"2\" connection=\"amcc-pci\" model=\"LUMO3\">\n"
        "    <card fast-back-to-back=\"yes\" short-cycle=\"no\"/>\n    <fault name=\"card-bus-error\"/>\n"
        "  </device>\n  <device number=\"3\" connection=\"second-pci\" model=\"LUMO3\"/>\n</machine>",
        "m.xml");
    ASSERT_EQ(m.devices.size(), 3u);
    // Written in hexadecimal in the description; 0x1D is 29.
    EXPECT_EQ(m.devices[0].card.switches, 0x1D);
    EXPECT_FALSE(m.devices[0].card.newer);
    EXPECT_NE(m.devices[0].fault("card-never-answers"), nullptr);
    EXPECT_TRUE(m.devices[1].card.fastBackToBack);
    // Given as "no" because short cycles are on by default; "yes" would pass even if the attribute
    // were ignored.
    EXPECT_FALSE(m.devices[1].card.shortCycle);
    EXPECT_NE(m.devices[1].fault("card-bus-error"), nullptr);
    // A CardDesc nobody has touched, as the yardstick for a device that says nothing about its
    // card.
    const zsim::CardDesc defaults;  // ISA switches 0x2E, the newer card, short cycles
    EXPECT_EQ(m.devices[2].card.switches, defaults.switches);
    // One check for three flags; a failure tells that one of them differs, not which.
    EXPECT_TRUE(m.devices[2].card.newer && m.devices[2].card.shortCycle && !m.devices[2].card.fastBackToBack);
}

// Unlike models, connections are matched by exact case: "ISA" is among the refused descriptions
// above.
TEST(MachineDescription, EveryConnectionWithItsName) {
    struct Case {
        const char* written;
        Connection connection;
        const char* name;
    };
    const Case cases[] = {
        {"usb-full", Connection::UsbFull, "USB full speed"},
        {"usb-high", Connection::UsbHigh, "USB high speed"},
        {"isa", Connection::Isa, "ISA card"},
        {"amcc-pci", Connection::AmccPci, "AMCC PCI card"},
        {"second-pci", Connection::SecondPci, "second PCI interface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The model stays STD throughout, so only the connection varies.
        MachineDesc m = zsim::parseMachine(
            oneDevice(std::string("number=\"1\" model=\"STD\" connection=\"") + c.written + "\""), "m.xml");
        // at() throws on an empty list, so a missing device fails the test instead of reading past
        // the end.
        EXPECT_EQ(m.devices.at(0).connection, c.connection);
        EXPECT_EQ(zsim::connectionName(c.connection), c.name);
    }
}

// Mixes what a reader must cope with: an XML comment, decimal and hexadecimal numbers, a model in
// lower case, and devices and top boxes out of order. The CurrentMachine tests write the same text
// to a file, so a change to the devices here also changes the descriptions expected there.
const char* const kFullMachine = R"(<?xml version="1.0"?>
<machine>
  <!-- the bench at the window -->
  <device number="0x5" connection="amcc-pci" model="lumo3">
    <registry name="UseDMA" value="1"/>
    <registry name="ForcePCICycles" value="0x10"/>
    <registry name="Diagnose" value="4294967295"/>
    <topbox box="3" kind="20" serial="4711"/>
    <topbox box="1"/>
    <fault name="transfer-short" bytes="0x20"/>
    <fault name="interrupt-unavailable"/>
  </device>
  <device number="2" connection="usb-full" model="BRAVA3A"/>
</machine>
)";

// Follows one description through the whole result: order, lookup, registry values, top boxes,
// faults and the summary for people.
TEST(MachineDescription, AFullDescriptionIsReadAsWritten) {
    MachineDesc m = zsim::parseMachine(kFullMachine, "full.xml");
    EXPECT_EQ(m.source, "full.xml");
    ASSERT_EQ(m.devices.size(), 2u);
    EXPECT_EQ(m.devices[0].number, 2);  // sorted by number
    // device() looks up by the number in the description, not by position. There are two devices,
    // but none is number 1, so the answer is null.
    EXPECT_EQ(m.device(1), nullptr);

    // This pointer leads into `m` and is good only as long as `m` lives and its devices stay put.
    const zsim::DeviceDesc* d = m.device(5);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->connection, Connection::AmccPci);
    EXPECT_EQ(d->model, Model::Lumo3);
    // No <registry> line sets Number; it comes from the attribute number="0x5".
    EXPECT_EQ(d->registryValue("Number"), 5u);
    EXPECT_EQ(d->registryValue("UseDMA"), 1u);
    EXPECT_EQ(d->registryValue("ForcePCICycles"), 0x10u);
    // 4294967295 is the largest value 32 bits hold. One more is refused in the table of bad cases.
    EXPECT_EQ(d->registryValue("Diagnose"), 0xFFFFFFFFu);
    // A value that was not written is absent, which callers can tell from a value of 0.
    EXPECT_EQ(m.device(2)->registryValue("UseDMA"), std::nullopt);

    ASSERT_EQ(d->topBoxes.size(), 2u);
    // Box 1 stands second in the text but first here: top boxes are sorted by their box number, as
    // devices are by theirs.
    EXPECT_EQ(d->topBoxes[0].box, 1);
    EXPECT_TRUE(d->topBoxes[0].attributes.empty());
    EXPECT_EQ(d->topBoxes[1].box, 3);
    // Kept as the text that was written, and without the box number, which has its own field. The
    // conversion to numbers is left to topBoxIdentity.
    EXPECT_EQ(d->topBoxes[1].attributes, (std::map<std::string, std::string>{{"kind", "20"}, {"serial", "4711"}}));
    zsim::TopBoxIdentity identity = zsim::topBoxIdentity(d->topBoxes[1]);
    EXPECT_EQ(identity.kind, 20);
    // The description gives no revision for this box, so the identity fills in 0.
    EXPECT_EQ(identity.revision, 0);
    EXPECT_EQ(identity.serial, 4711);
    EXPECT_EQ(zsim::topBoxIdentity(d->topBoxes[0]).serial, 1001);  // 1000 + the box

    const zsim::FaultDesc* f = d->fault("transfer-short");
    ASSERT_NE(f, nullptr);
    // Fault parameters stay text as well: "0x20" is not turned into 32.
    EXPECT_EQ(f->attributes, (std::map<std::string, std::string>{{"bytes", "0x20"}}));
    EXPECT_NE(d->fault("interrupt-unavailable"), nullptr);
    EXPECT_EQ(d->fault("no-reply"), nullptr);

    // One line per device in order of number, each ended by a line break, the last one too. The
    // tests of currentMachine() rely on that ending.
    EXPECT_EQ(m.describe(), "Kiv2: BravaZelk-3A on USB full speed\nKiv5: LumoZelk-3 on AMCC PCI card\n");
}

// Tries the names from faultNames() with no more than their required parameters, on a connection
// that allows them.
TEST(MachineDescription, EveryKnownFaultIsAcceptedWhereItBelongs) {
    struct Case {
        const char* name;
        // Begins with a space where it is not empty, because it is joined directly to the closing
        // quote of the name.
        const char* parameters;  // the required ones
        // A reference, so it must name a string that outlives the table; kGood and kOnCard are
        // globals.
        const std::string& device;
    };
    // Faults that concern the interface card, such as card-bus-error, need kOnCard, and those of
    // USB need kGood. On the other connection they would be refused.
    const Case cases[] = {
        {"switched-off", "", kGood},
        {"not-connected", "", kGood},
        {"not-ready", "", kOnCard},
        {"no-reply", "", kGood},
        {"err-on-command", " command=\"MEMTOP\"", kGood},
        {"reply-without-numbers", "", kGood},
        {"selftest-fault", " code=\"3\"", kGood},
        {"transfer-stall", "", kOnCard},
        {"transfer-short", "", kGood},
        {"lost-characters", "", kGood},
        {"ext-convert-wired", " source=\"clock2\"", kGood},
        {"lost-usb-packets", "", kGood},
        {"interrupt-unavailable", "", kOnCard},
        {"card-never-answers", "", kOnCard},
        {"card-bus-error", "", kOnCard},
        {"flash-error", " code=\"-8\"", kGood},
        {"transfer-corrupt", "", kGood},
        {"transfer-extra", "", kOnCard},
        {"short-reply", "", kGood},
        {"flash-busy", " duration=\"never\"", kGood},
        {"restart-lost", "", kGood},
        {"usb-request-hang", "", kGood},
        {"usb-request-stall", "", kGood},
        {"usb-endpoint-stall", " endpoint=\"0x81\"", kGood},
    };
    // Fails when a fault is added to the program but not to this table. It compares only the
    // counts, so a name must not be listed twice here.
    ASSERT_EQ(std::size(cases), zsim::faultNames().size());
    for (const Case& c : cases) {
        MachineDesc m = zsim::parseMachine(
            oneDevice(c.device, std::string("<fault name=\"") + c.name + "\"" + c.parameters + "/>"), "m");
        EXPECT_NE(m.devices.at(0).fault(c.name), nullptr) << c.name;
    }
}

// A root element without children is a complete description, not an error.
TEST(MachineDescription, AnEmptyMachineHasNoDevices) {
    EXPECT_TRUE(zsim::parseMachine("<machine/>", "empty.xml").devices.empty());
}

// The machine used when no description is named. Its source is a fixed phrase instead of a path.
TEST(MachineDescription, DefaultIsOneBravaZelk3OnUsbHighSpeed) {
    MachineDesc m = zsim::defaultMachine();
    EXPECT_EQ(m.source, "built-in default");
    EXPECT_EQ(m.describe(), "Kiv1: BravaZelk-3 on USB high speed\n");
    ASSERT_NE(m.device(1), nullptr);
    // Number is derived from the device itself, so it is there although the list of registry
    // values is empty.
    EXPECT_EQ(m.device(1)->registryValue("Number"), 1u);
    EXPECT_TRUE(m.device(1)->registry.empty());
}

// currentMachine() reads the environment once per process, so each case runs in a child.
// The child prints what its calls saw; the parent compares.
std::string inChildWithMachine(const char* machineFile) {
    // Carries the child's findings back. A check that failed in the child would be lost with it,
    // so the child only writes text and the checks are made in the parent.
    int out[2];
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string.
    EXPECT_EQ(::pipe(out), 0);
    // The child starts as a copy of this process. No test may call currentMachine() in the parent
    // before this point, or the child would inherit a description already read and ignore its own
    // ZELK_MACHINE.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // A null pointer removes the variable, while an empty string sets it to nothing; the two
        // are different inputs. Either change stays within the child.
        if (machineFile)
            ::setenv("ZELK_MACHINE", machineFile, 1);
        else
            ::unsetenv("ZELK_MACHINE");
        std::string seen;
        // Two calls, so that the second shows whether the result of the first is kept. The callers
        // therefore expect their text twice.
        for (int call = 0; call < 2; ++call) {
            try {
                const MachineDesc& m = zsim::currentMachine();
                seen += m.source + "|" + m.describe();
                // Every thread gets the one description read the first time.
                const MachineDesc* fromThread = nullptr;
                // join() comes before the comparison, so the pointer is written by then and there
                // is no race for it.
                std::thread([&] { fromThread = &zsim::currentMachine(); }).join();
                // Compares addresses, not contents: an equal copy made for the thread would also
                // count as another object.
                if (fromThread != &m) seen += "another object|";
            } catch (const MachineError& e) {
                // Caught inside the loop, so a failed first call does not prevent the second.
                seen += std::string("error: ") + e.what() + "|";
            }
        }
        // _exit follows instead of exit: the child must not run the test program's exit handlers
        // or flush output buffers copied from the parent, which would print their contents twice.
        ssize_t ignored = ::write(out[1], seen.data(), seen.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    // The parent has just closed its own write end. Otherwise the loop below would never see the
    // end of the pipe and would wait forever after the child is gone.
    std::string seen;
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    // Waiting comes after the pipe is drained; in the other order a child blocked on a full pipe
    // and a waiting parent would hold each other up.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Tells a child that crashed or was killed from one that finished and saw something
    // unexpected.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return seen;
}

// An empty ZELK_MACHINE counts as none: it gives the default and no error about a file without a
// name.
TEST(CurrentMachine, WithoutZelkMachineIsTheDefault) {
    // No bar at the end, as the description closes with its own line break. The text appears twice
    // because the child calls twice.
    std::string once = "built-in default|Kiv1: BravaZelk-3 on USB high speed\n";
    EXPECT_EQ(inChildWithMachine(nullptr), once + once);
    EXPECT_EQ(inChildWithMachine(""), once + once);
}

// The same text that was parsed from memory above, now by way of a file and the environment.
TEST(CurrentMachine, ReadsTheFileZelkMachineNames) {
    std::string file = ::testing::TempDir() + "current-machine-" + std::to_string(::getpid()) + ".xml";
    std::ofstream(file) << kFullMachine;
    // The source is the path exactly as ZELK_MACHINE gives it.
    std::string once = file + "|Kiv2: BravaZelk-3A on USB full speed\nKiv5: LumoZelk-3 on AMCC PCI card\n";
    EXPECT_EQ(inChildWithMachine(file.c_str()), once + once);
    std::filesystem::remove(file);
}

// A failed read must not leave a half-made machine for the second call, nor fall back to the
// default: both calls throw the same error.
TEST(CurrentMachine, ABadFileThrowsOnEveryCall) {
    std::string file = ::testing::TempDir() + "bad-machine-" + std::to_string(::getpid()) + ".xml";
    std::ofstream(file) << "<machine>\n<device number=\"12\" connection=\"isa\" model=\"STD\"/>\n</machine>\n";
    // The bar at the end is added by the child after each error.
    std::string once = "error: " + file + ": line 2: <device>: attribute number is 12, must be 1 to 8|";
    EXPECT_EQ(inChildWithMachine(file.c_str()), once + once);
    std::filesystem::remove(file);
}

}  // namespace

namespace {

// selftest-fault is an exception to the rule that a fault may be given once; no-reply given twice
// is refused above.
TEST(MachineFaults, ASelfTestMayScriptSeveralFaults) {
    zsim::MachineDesc machine = zsim::parseMachine(oneDevice(kGood,
                                                             "    <fault name=\"selftest-fault\" code=\"3\"/>\n"
                                                             "    <fault name=\"selftest-fault\" code=\"7\"/>\n"),
                                                   "bench.xml");
    ASSERT_EQ(machine.devices.size(), 1u);
    ASSERT_EQ(machine.devices[0].faults.size(), 2u);
    // The second entry holds the second code, so repeated faults keep the order in which they are
    // written.
    EXPECT_EQ(machine.devices[0].faults[1].attributes.at("code"), "7");
}

}  // namespace

namespace {

// Wires have different source and input names for standard models and for event box models. These
// two devices stand for the two families.
const std::string kStd = "number=\"1\" connection=\"isa\" model=\"STD\"";
const std::string kBox = "number=\"1\" connection=\"usb-high\" model=\"BRAVA3A\"";

// Reads a fixture for each of the two families, then a device without one.
TEST(PulseFixture, CablesSwitchesAndBoardOptionsAreReadAsWritten) {
    // Both options are needed for what follows: a wire from ph2 is refused without four-mhz-clock,
    // and a switch without polarity-switches.
    MachineDesc m = zsim::parseMachine(
        oneDevice(kStd,
                  "    <pulse-fixture polarity-switches=\"yes\" four-mhz-clock=\"yes\">\n"
                  "      <wire from=\"bri\" to=\"clock-f2\"/>\n"
                  "      <wire from=\"clock-out\" to=\"event1\" lose-every=\"3\" extra-every=\"0x10\"/>\n"
                  "      <wire from=\"ph2\" to=\"clock-f0\"/>\n"
                  "      <switch number=\"5\" position=\"closed\"/>\n"
                  "    </pulse-fixture>\n"),
        "bench.xml");
    const zsim::PulseFixture& f = m.devices.at(0).pulseFixture;
    EXPECT_TRUE(f.polaritySwitches);
    EXPECT_TRUE(f.fourMhzClock);
    EXPECT_FALSE(f.eventsInverted);
    ASSERT_EQ(f.wires.size(), 3u);
    EXPECT_EQ(f.wires[1].from, "clock-out");
    EXPECT_EQ(f.wires[1].to, "event1");
    EXPECT_EQ(f.wires[1].loseEvery, 3u);
    // Written as 0x10; the counts of a wire take hexadecimal like other numbers.
    EXPECT_EQ(f.wires[1].extraEvery, 16u);
    // The index is the switch number itself, not its place in the pack, which starts at switch 2.
    EXPECT_TRUE(f.switchClosed[5]);
    // Switch 4 is not mentioned and so reads as not closed.
    EXPECT_FALSE(f.switchClosed[4]);

    MachineDesc box = zsim::parseMachine(
        oneDevice(kBox,
                  "    <pulse-fixture events-inverted=\"yes\"><wire from=\"do1\" to=\"box-clkf\"/></pulse-fixture>\n"),
        "bench.xml");
    EXPECT_TRUE(box.devices.at(0).pulseFixture.eventsInverted);
    // wired() takes the source first and the input second, as the <wire> line does.
    EXPECT_TRUE(box.devices.at(0).pulseFixture.wired("do1", "box-clkf"));
    // Without the element nothing is cabled.
    EXPECT_TRUE(zsim::parseMachine(oneDevice(kBox), "bench.xml").devices.at(0).pulseFixture.wires.empty());
}

std::string fixtureOf(const std::string& device, const std::string& lines, const std::string& attrs = "") {
    return oneDevice(device, "    <pulse-fixture" + attrs + ">\n" + lines + "    </pulse-fixture>\n");
}

const BadCase kBadFixtures[] = {
    {"fixture twice", oneDevice(kStd, "    <pulse-fixture/>\n    <pulse-fixture/>\n"), "line 4: <pulse-fixture>",
     "pulse-fixture given twice"},
    {"unknown fixture attribute", fixtureOf(kStd, "", " colour=\"red\""), "line 3: <pulse-fixture>",
     "unknown attribute colour (allowed: polarity-switches, four-mhz-clock, events-inverted)"},
    {"yes or no", fixtureOf(kStd, "", " events-inverted=\"maybe\""), "line 3: <pulse-fixture>",
     "events-inverted is \"maybe\", must be yes or no"},
    {"switch pack on an event box model", fixtureOf(kBox, "", " polarity-switches=\"yes\""), "line 3: <pulse-fixture>",
     "polarity-switches is for the standard models only"},
    {"4 MHz clock on the Zelkplus",
     fixtureOf("number=\"1\" connection=\"isa\" model=\"PLUS\"", "", " four-mhz-clock=\"yes\""),
     "line 3: <pulse-fixture>", "four-mhz-clock is for the STD model only"},
    {"unknown element", fixtureOf(kStd, "      <probe/>\n"), "line 4: <probe>", "unknown element"},
    {"text in the fixture", fixtureOf(kStd, "      cable\n"), "line 3: <pulse-fixture>", "unexpected text"},
    {"missing input", fixtureOf(kStd, "      <wire from=\"bri\"/>\n"), "line 4: <wire>", "missing attribute to"},
    {"unknown source", fixtureOf(kStd, "      <wire from=\"do0\" to=\"clock-f1\"/>\n"), "line 4: <wire>",
     "unknown source \"do0\" for a standard model (known: bri, clock-out, ph2)"},
    {"input of the other family", fixtureOf(kBox, "      <wire from=\"do0\" to=\"event1\"/>\n"), "line 4: <wire>",
     "unknown input \"event1\" for an event box model"},
    {"cable twice",
     fixtureOf(kBox, "      <wire from=\"do0\" to=\"trigger\"/>\n      <wire from=\"do0\" to=\"trigger\"/>\n"),
     "line 5: <wire>", "cable do0 to trigger given twice"},
    {"bus clock without its option", fixtureOf(kStd, "      <wire from=\"ph2\" to=\"clock-f0\"/>\n"), "line 4: <wire>",
     "needs four-mhz-clock=\"yes\""},
    {"bad contact of 0", fixtureOf(kStd, "      <wire from=\"bri\" to=\"clock-f0\" lose-every=\"0\"/>\n"),
     "line 4: <wire>", "attribute lose-every is \"0\", must be 1 to 1000000"},
    {"switch without the pack", fixtureOf(kStd, "      <switch number=\"2\" position=\"open\"/>\n"), "line 4: <switch>",
     "needs polarity-switches=\"yes\""},
    {"switch out of the pack",
     fixtureOf(kStd, "      <switch number=\"7\" position=\"open\"/>\n", " polarity-switches=\"yes\""),
     "line 4: <switch>", "attribute number is \"7\", must be 2 to 6"},
    {"switch position", fixtureOf(kStd, "      <switch number=\"2\" position=\"up\"/>\n", " polarity-switches=\"yes\""),
     "line 4: <switch>", "position is \"up\", must be open or closed"},
};

// The same three fragment checks as for the device table, on the fixture's cases.
TEST(PulseFixture, EachBadLineNamesFileLineElementAndReason) {
    for (const BadCase& c : kBadFixtures) {
        SCOPED_TRACE(c.label);
        std::string message = errorOf(c.xml);
        EXPECT_EQ(message.rfind("bench.xml: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.where), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

std::string onBench(const std::string& lines) { return oneDevice(kGood, "    <bench>\n" + lines + "    </bench>\n"); }

// Many kinds of bench line in one description, so it also shows that they can stand together.
TEST(MachineDescription, ReadsTheBenchLines) {
    MachineDesc m = zsim::parseMachine(
        onBench(
            "      <dac n=\"1\" gain-error=\"0.002\" offset-error=\"-0.0005\"/>\n"
            "      <adc offset-error=\"12\"/>\n      <adc channel=\"3\" gain-error=\"-0.01\"/>\n"
            "      <noise sd=\"2.5\" seed=\"42\"/>\n      <cable dac=\"dac0\" channel=\"0\"/>\n"
            "      <cable dac=\"dac0\" channel=\"3\"/>\n      <shorting-plug/>\n"
            "      <sample-hold fitted=\"no\"/>\n      <pot name=\"dac2-offset\" position=\"-0.5\"/>\n"
            "      <technician/>\n      <voltmeter model=\"2700\" probe=\"dac1\" fault=\"slow\" delay=\"1500\"/>\n"),
        "bench.xml");
    // A reference into `m`, which therefore has to outlive the checks below.
    const zsim::BenchDesc& b = m.devices.at(0).bench;
    ASSERT_EQ(b.dacs.size(), 1u);
    EXPECT_EQ(b.dacs[0].dac, 1);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, as decimal fractions like 0.002 have
    // no exact binary form.
    EXPECT_DOUBLE_EQ(b.dacs[0].gainError, 0.002);
    EXPECT_DOUBLE_EQ(b.dacs[0].offsetError, -0.0005);
    ASSERT_EQ(b.adcs.size(), 2u);
    // An <adc> line without a channel leaves the field empty, which keeps it apart from a line for
    // channel 0.
    EXPECT_EQ(b.adcs[0].channel, std::nullopt);
    // The attribute is offset-error for both converters, but an adc's value is stored in its own
    // field, offsetCounts.
    EXPECT_DOUBLE_EQ(b.adcs[0].offsetCounts, 12);
    EXPECT_EQ(b.adcs[1].channel, 3);
    EXPECT_DOUBLE_EQ(b.noiseSd, 2.5);
    EXPECT_EQ(b.noiseSeed, 42u);
    // One dac may feed several channels: both cables start at dac0. The reverse, two cables on one
    // channel, is refused below.
    ASSERT_EQ(b.cables.size(), 2u);
    EXPECT_EQ(b.cables[1].channel, 3);
    // The element has no attributes here; its presence alone sets the flag.
    EXPECT_TRUE(b.shortingPlug);
    // The description says "no", so this differs from what a bare <sample-hold/> or no line would
    // leave untested.
    EXPECT_FALSE(b.sampleHoldFitted);
    ASSERT_EQ(b.pots.size(), 1u);
    EXPECT_EQ(b.pots[0].name, "dac2-offset");
    EXPECT_TRUE(b.scriptedTechnician);
    // Stops here if there is no voltmeter, because reading through an empty optional below is
    // undefined.
    ASSERT_TRUE(b.voltmeter);
    EXPECT_EQ(b.voltmeter->model, zsim::MeterModel::M2700);
    // Written as "dac1" in the description and stored as the bare number.
    EXPECT_EQ(b.voltmeter->probeDac, 1);
    EXPECT_EQ(b.voltmeter->fault, zsim::MeterFault::Slow);
    EXPECT_EQ(b.voltmeter->delayMs, 1500u);
    // A device without a <bench> has no voltmeter.
    EXPECT_FALSE(zsim::parseMachine(oneDevice(kGood), "x").devices.at(0).bench.voltmeter);
}

const ExactCase kBadBench[] = {
    {"unknown bench element", onBench("      <oscilloscope/>\n"),
     "bench.xml: line 4: <oscilloscope>: bench oscilloscope: unknown element (a bench holds dac, adc, noise, cable, "
     "shorting-plug, sample-hold, analogue-board, pot, technician and voltmeter)"},
    {"board revision missing", onBench("      <analogue-board/>\n"),
     "bench.xml: line 4: <analogue-board>: bench analogue-board: missing attribute revision"},
    {"board revision too high", onBench("      <analogue-board revision=\"256\"/>\n"),
     "bench.xml: line 4: <analogue-board>: bench analogue-board: attribute revision is 256, must be 0 to 255"},
    {"dac without number", onBench("      <dac gain-error=\"0.1\"/>\n"),
     "bench.xml: line 4: <dac>: bench dac: missing attribute n"},
    {"gain error not a number", onBench("      <dac n=\"0\" gain-error=\"much\"/>\n"),
     "bench.xml: line 4: <dac>: bench dac: attribute gain-error is \"much\", not a number"},
    {"gain error too large", onBench("      <dac n=\"0\" gain-error=\"0.5\"/>\n"),
     "bench.xml: line 4: <dac>: bench dac: attribute gain-error is 0.5, must be -0.1 to 0.1"},
    {"range neither 5 nor 10", onBench("      <dac n=\"0\" range=\"7\"/>\n"),
     "bench.xml: line 4: <dac>: bench dac: range is 7, must be 5 or 10"},
    {"same dac twice", onBench("      <dac n=\"2\"/>\n      <dac n=\"2\"/>\n"),
     "bench.xml: line 5: <dac>: bench dac: dac 2 given twice"},
    {"unknown adc attribute", onBench("      <adc colour=\"red\"/>\n"),
     "bench.xml: line 4: <adc>: bench adc: unknown attribute colour (allowed: channel, gain-error, offset-error)"},
    {"cable to no dac", onBench("      <cable dac=\"0\" channel=\"1\"/>\n"),
     "bench.xml: line 4: <cable>: bench cable: attribute dac is \"0\", must be dac0 to dac15"},
    {"two cables on a channel",
     onBench("      <cable dac=\"dac0\" channel=\"1\"/>\n      <cable dac=\"dac1\" channel=\"1\"/>\n"),
     "bench.xml: line 5: <cable>: bench cable: channel 1 already has a cable"},
    {"unknown pot", onBench("      <pot name=\"volume\"/>\n"),
     "bench.xml: line 4: <pot>: bench pot: unknown pot \"volume\" (known: adc-gain, adc-offset, dac<n>-gain, "
     "dac<n>-offset)"},
    {"pot beyond its end", onBench("      <pot name=\"adc-gain\" position=\"2\"/>\n"),
     "bench.xml: line 4: <pot>: bench pot: attribute position is 2, must be -1 to 1"},
    {"sample-hold not yes or no", onBench("      <sample-hold fitted=\"maybe\"/>\n"),
     "bench.xml: line 4: <sample-hold>: bench sample-hold: fitted is \"maybe\", must be yes or no"},
    {"voltmeter without model", onBench("      <voltmeter probe=\"dac0\"/>\n"),
     "bench.xml: line 4: <voltmeter>: bench voltmeter: missing attribute model"},
    {"unknown voltmeter model", onBench("      <voltmeter model=\"3458\"/>\n"),
     "bench.xml: line 4: <voltmeter>: bench voltmeter: model is \"3458\", must be one of 34401, 2700, none"},
    {"unknown voltmeter fault", onBench("      <voltmeter model=\"34401\" fault=\"smoke\"/>\n"),
     "bench.xml: line 4: <voltmeter>: bench voltmeter: fault is \"smoke\", must be one of none, no-answer, "
     "wrong-identity, non-numeric, slow"},
    {"second voltmeter", onBench("      <voltmeter model=\"34401\"/>\n      <voltmeter model=\"2700\"/>\n"),
     "bench.xml: line 5: <voltmeter>: bench voltmeter: given twice"},
    {"attribute on bench", oneDevice(kGood, "    <bench cables=\"2\"/>\n"),
     "bench.xml: line 3: <bench>: unknown attribute cables"},
    {"second bench", oneDevice(kGood, "    <bench/>\n    <bench/>\n"), "bench.xml: line 4: <bench>: bench given twice"},
    {"text in bench", onBench("      cable\n"), "bench.xml: line 3: <bench>: unexpected text \"\n      cable\n    \""},
};

// Needs no separate check of file, line or element, since equality with the whole message covers
// them.
TEST(MachineDescription, RefusesEachBadBenchLineWithItsMessage) {
    for (const ExactCase& c : kBadBench) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(errorOf(c.xml), c.message);
    }
}

}  // namespace
