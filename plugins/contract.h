// The contract between ZelkProbe32 and its test plug-ins. A plug-in is a shared library named
// *.zkt in ZelkProbe32's folder that exports these three functions with their C names and
// nothing else; it uses the host's Qt application (it never makes one of its own) and links
// the same Qt and device library. The host loads a plug-in by its absolute path, resolves
// FTGetTypeStrings and FTDoTest by name, calls one and unloads it again. A plug-in whose test
// has run stays mapped after that unload (Qt may still know its classes and types), so its
// statics live on to the next FTDoTest until its file changes: FTDoTest starts from scratch.
#pragma once

#include <cstddef>

class QWidget;

// The host's buffers for FTGetTypeStrings: three of this many bytes, first byte 0.
constexpr size_t FT_STRING_SIZE = 256;

extern "C" {

// The number of files the plug-in brings. The host never calls it.
__attribute__((visibility("default"))) int FTGetFilesCount(void);

// Copies three zero-terminated single-byte texts into the host's buffers: the test's name,
// the plug-in's file name without extension, and the host's menu text for it (where "&&"
// shows one "&"). The first argument is ignored. No device work.
__attribute__((visibility("default"))) void FTGetTypeStrings(int reserved, char* name, char* fileName, char* caption);

// Runs the plug-in's test wizard modally over the host's main window `parent` and returns
// when the wizard closes, with every window, timer and thread of the plug-in gone (the host
// unloads it next). The first argument is ignored.
__attribute__((visibility("default"))) void FTDoTest(int reserved, QWidget* parent);

}  // extern "C"

using FTGetFilesCountProc = int (*)(void);
using FTGetTypeStringsProc = void (*)(int, char*, char*, char*);
using FTDoTestProc = void (*)(int, QWidget*);
