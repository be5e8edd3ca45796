// The whole stack booting a machine of its own, from ZELK_MACHINE as a program does: a machine
// description or a state folder that cannot be used makes every open fail with a status and
// one line on standard error, and nothing opens from half a machine.
#include "platform/nt/boot.h"
#include "library/include/zkapi.h"
#include "machine/boot/machine_boot.h"
#include "machine/tests/broken_state_folders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    std::string statuses;  // the open of each unit asked for, then of the first again: "-581 -581 -581"
    std::string said;      // standard error
};

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// How the child ends once its statuses are written: at once, or as a program returning from
// main does, through the static destructors and the exit handlers.
enum class Ending { Immediate, ThroughExitHandlers };

// The machine is read once per process, so each case runs in a child of its own: `prepare`
// sets its environment, and what `body` returns is the child's statuses.
Outcome inChild(const std::function<void()>& prepare, const std::function<std::string()>& body,
                Ending ending = Ending::Immediate) {
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::close(err[0]);
        ::dup2(err[1], STDERR_FILENO);
        prepare();
        const std::string statuses = body();
        if (::write(out[1], statuses.data(), statuses.size()) < 0) ::_exit(2);
        ::close(out[1]);
        if (ending == Ending::ThroughExitHandlers) std::exit(0);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome outcome;
    outcome.said = drain(err[0]);
    outcome.statuses = drain(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
    return outcome;
}

// Opens each unit in turn, then the first again.
Outcome openInChild(const std::function<void()>& prepare, std::initializer_list<int16_t> units) {
    return inChild(prepare, [units] {
        std::string statuses;
        auto open = [&statuses](int16_t unit) {
            ZkStatus hand = ZkOpenZelk(unit);
            statuses += (statuses.empty() ? "" : " ") + std::to_string(hand);
            if (hand >= 0) ZkCloseZelk(hand);
        };
        for (int16_t unit : units) open(unit);
        open(*units.begin());  // asked again: refused again, and said only once
        return statuses;
    });
}

class Boot : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-boot-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_dir = folder;
        m_state = m_dir / "state";
        fs::create_directories(m_state);
    }
    void TearDown() override {
        zsim::test::repairPermissions(m_state);
        fs::remove_all(m_dir);
    }
    std::string machineFile(const std::string& devices) {
        std::string file = (m_dir / "bench.xml").string();
        std::ofstream(file) << "<machine>\n" << devices << "</machine>\n";
        return file;
    }
    // The environment of a child: this machine file and the test's own state folder.
    std::function<void()> with(const std::string& machine) {
        return [machine, state = m_state.string()] {
            ::setenv("ZELK_MACHINE", machine.c_str(), 1);
            ::setenv("ZELK_STATE_DIR", state.c_str(), 1);
        };
    }

    fs::path m_dir, m_state;
};

const std::string kDevice1 = "  <device number=\"1\" connection=\"usb-high\" model=\"BRAVA3\"/>\n";

TEST_F(Boot, AGoodMachineOpens) {
    Outcome o = openInChild(with(machineFile(kDevice1)), {1});
    EXPECT_EQ(o.statuses, "0 0");
    EXPECT_EQ(o.said, "");
}

// Opens that come while the machine boots wait for it: every device of the machine opens, each
// from a thread of its own, all started at once before anything has booted.
TEST_F(Boot, OpensThatComeWhileTheMachineBootsWaitForItsDevices) {
    std::string devices;
    const char* connections[] = {"usb-high", "usb-full", "amcc-pci", "second-pci"};
    const char* models[] = {"BRAVA3", "LUMO4", "LUMO3", "BRAVA2"};
    for (int n = 1; n <= 8; ++n)
        devices += "  <device number=\"" + std::to_string(n) + "\" connection=\"" + connections[n % 4] + "\" model=\"" +
                   models[n % 4] + "\"/>\n";
    Outcome o = inChild(with(machineFile(devices)), [] {
        std::vector<ZkStatus> hands(8, 1);
        std::vector<std::thread> openers;
        for (int16_t unit = 1; unit <= 8; ++unit)
            openers.emplace_back([&hands, unit] { hands[unit - 1] = ZkOpenZelk(unit); });
        for (std::thread& t : openers) t.join();
        std::string statuses;
        for (ZkStatus hand : hands) {
            statuses += (statuses.empty() ? "" : " ") + std::string(hand >= 0 ? "open" : std::to_string(hand));
            if (hand >= 0) ZkCloseZelk(hand);
        }
        return statuses;
    });
    EXPECT_EQ(o.statuses, "open open open open open open open open");
    EXPECT_EQ(o.said, "");
}

// A program that ends with its devices open, one on each kind of bus, stops the kernel on its
// way out after every other static is gone, and ends cleanly.
TEST_F(Boot, AProgramEndingWithItsDevicesOpenStopsTheKernelOnItsWayOut) {
    const std::string devices = kDevice1 +
                                "  <device number=\"2\" connection=\"usb-full\" model=\"LUMO4\"/>\n"
                                "  <device number=\"3\" connection=\"isa\" model=\"STD\"/>\n"
                                "  <device number=\"4\" connection=\"amcc-pci\" model=\"LUMO3\"/>\n"
                                "  <device number=\"5\" connection=\"second-pci\" model=\"BRAVA2\"/>\n";
    Outcome o = inChild(
        with(machineFile(devices)),
        [] {
            std::string statuses;
            for (int16_t unit = 1; unit <= 5; ++unit) {
                ZkStatus hand = ZkOpenZelk(unit);
                statuses += (statuses.empty() ? "" : " ") + std::string(hand >= 0 ? "open" : std::to_string(hand));
            }
            return statuses;
        },
        Ending::ThroughExitHandlers);
    EXPECT_EQ(o.statuses, "open open open open open");
    EXPECT_EQ(o.said, "");
}

TEST_F(Boot, ABadValueOnDevice2KeepsDevice1FromOpening) {
    std::string file = machineFile(kDevice1 +
                                   "  <device number=\"2\" connection=\"amcc-pci\" model=\"LUMO3\">\n"
                                   "    <fault name=\"transfer-short\" bytes=\"lots\"/>\n"
                                   "  </device>\n");
    Outcome o = openInChild(with(file), {1, 2, 0});
    EXPECT_EQ(o.statuses, "-581 -581 -581 -581");  // ZK_ERR_NO_DRIVER: the machine has no device
    EXPECT_EQ(o.said,
              file + ": line 4: <fault>: fault \"transfer-short\": attribute \"bytes\" is not a number: \"lots\"\n");
}

TEST_F(Boot, ADeviceOrAFifoAsTheDescriptionIsRefusedWithoutWaiting) {
    std::string fifo = (m_dir / "machine.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file : {std::string("/dev/zero"), fifo}) {
        SCOPED_TRACE(file);
        Outcome o = openInChild(with(file), {1});
        EXPECT_EQ(o.statuses, "-581 -581");
        EXPECT_EQ(o.said, file + ": cannot read the machine description: not a regular file\n");
    }
}

// A device whose simulated hardware cannot be made (a line the description's reader never saw)
// keeps the whole machine from booting.
TEST_F(Boot, HardwareThatCannotBeMadeKeepsEveryDeviceFromOpening) {
    zsim::MachineDesc machine = zsim::parseMachine(
        "<machine>\n" + kDevice1 + "  <device number=\"2\" connection=\"isa\" model=\"STD\"/>\n</machine>\n",
        "made.xml");
    machine.devices[1].faults.push_back({"transfer-short", {{"bytes", "lots"}}});
    const std::string state = m_state.string();
    Outcome o = openInChild(
        [&] {
            ::setenv("ZELK_STATE_DIR", state.c_str(), 1);
            zmachine::BootMachine(machine);
        },
        {1, 2});
    EXPECT_EQ(o.statuses, "-581 -581 -581");
    EXPECT_EQ(o.said, "made.xml: device 2: fault \"transfer-short\": attribute \"bytes\" is not a number: \"lots\"\n");
}

// A state folder that cannot be used fails the open with ZK_ERR_DRIVER_IO (the I/O stand-in's
// ERROR_IO_DEVICE) and one line naming the path, on every open.
TEST_F(Boot, AStateFolderThatCannotBeUsedFailsTheOpenNamingThePath) {
    const std::string machine = machineFile(kDevice1);
    for (const zsim::test::BrokenStateFolder& c : zsim::test::brokenStateFolders()) {
        SCOPED_TRACE(c.label);
        if (c.permissions && ::geteuid() == 0) continue;
        zsim::test::repairPermissions(m_state);
        fs::remove_all(m_state);
        fs::create_directories(m_state);
        auto environment = with(machine);
        Outcome o = openInChild(
            [&] {
                environment();
                c.breakIt(m_state);
            },
            {1});
        EXPECT_EQ(o.statuses, "-610 -610");
        EXPECT_EQ(o.said, c.message(m_state) + "\n" + c.message(m_state) + "\n");
    }
}

TEST_F(Boot, ChangingTheModelStartsAnotherDevicesStateAndKeepsTheOld) {
    std::string brava = machineFile(kDevice1);
    EXPECT_EQ(openInChild(with(brava), {1}).statuses, "0 0");
    std::string lumo = machineFile("  <device number=\"1\" connection=\"usb-high\" model=\"LUMO3\"/>\n");
    EXPECT_EQ(openInChild(with(lumo), {1}).statuses, "0 0");
    EXPECT_TRUE(fs::is_directory(m_state / "device1-BRAVA3"));
    EXPECT_TRUE(fs::is_directory(m_state / "device1-LUMO3"));
}

}  // namespace
