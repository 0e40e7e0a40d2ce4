// What the command-line tools need from the operating system: files, the
// console, the environment and a clock. Both tools' flows work only through
// this interface, so they run in the unit tests on in-memory files as well;
// tool_platform_posix and tool_platform_win32 implement it. The exit codes
// are the kit's (kit/contract.h).
#pragma once

#include <memory>
#include <string>

#include "kit/contract.h"
#include "ppf/ppf_file.h"

namespace ppfcli {

// The file calls (open; and create, flush, remove, syncFolderOf, listFolder
// for the run's journal and the search for a fitting image) come from
// ppf::FileSystem (ppf_file.h), which the library works through.
// The reason open() gives when the file cannot be opened for writing because
// another run of the tools is writing it (where the system's share modes
// keep a second writer out before any lock is reached).
constexpr char kBusyReason[] = "another run is working on it";

class ToolPlatform : public ppf::FileSystem {
public:
    // Closes a file; false with a reason when the system reports that data
    // written to it may be lost. It does not flush: flush() first for that.
    virtual bool close(std::unique_ptr<ppf::File> file, std::string& error) = 0;
    // Whether two open files are the same file on disk.
    virtual bool sameFile(ppf::File& a, ppf::File& b) = 0;

    // Writing a file whole or not at all, in place of an older one: a new
    // file is made beside `target`, written, and moved over `target` in one
    // step, or removed (FileSystem::remove) after a failure.
    //   createTemporary  makes a new, empty file in the folder of `target`,
    //                    open for writing; `name` receives its name
    //   moveOver         renames `from` to `to` in one step, replacing `to`
    //   sameFileName     whether both names exist and name one file, however
    //                    they are spelled (other folders, links, letter case)
    //
    // The temporary file disappears whatever stops the program before it is
    // committed (where the system allows: an unnamed file, or one deleted on
    // close, or removed by the stop handler); `name` may then be empty.
    //   commitTemporary  flushes it, gives it its name, moves it over
    //                    `target`, makes that durable (the folder's entry)
    //                    and closes it
    //   discardTemporary closes and removes it
    virtual std::unique_ptr<ppf::File> createTemporary(const std::string& target, std::string& name,
                                                  std::string& error) = 0;
    virtual bool moveOver(const std::string& from, const std::string& to, std::string& error) = 0;
    virtual bool commitTemporary(std::unique_ptr<ppf::File> file, const std::string& name,
                                 const std::string& target, std::string& error) = 0;
    virtual void discardTemporary(std::unique_ptr<ppf::File> file, const std::string& name) = 0;
    virtual bool sameFileName(const std::string& a, const std::string& b) = 0;
    // Copies all of `from` into `to`, a new, empty file (such as a temporary
    // one), the fastest way the system has: a clone that shares the blocks
    // where the file system can, else a copy inside the system, else reading
    // and writing. The holes of a sparse `from` stay holes, and `to` ends
    // with `from`'s size. False with a reason; `to` is then to be discarded.
    // This one reads and writes, leaving out blocks of zeros (file_copy.cpp).
    virtual bool copyContents(ppf::File& from, ppf::File& to, std::string& error);

    // When the user or the system stops the program (Ctrl+C, Ctrl+Break, a
    // closed console or terminal, SIGINT, SIGTERM, SIGHUP), it clears a
    // progress line that is showing, prints `line` (a whole line, with its
    // end) on standard error where a console remains, and ends. An empty
    // line prints nothing. A temporary file not yet committed is removed
    // either way.
    virtual void setStopLine(const std::string& line) { (void)line; }
    // The width of the progress line now showing on standard error, 0 when
    // none is: what a stop clears first.
    virtual void progressShown(size_t width) { (void)width; }

    // When `name` cannot be opened for writing because it is marked
    // read-only (Windows: its read-only attribute; POSIX: no write
    // permission for its owner, who we are), the command that clears that,
    // as a user would type it; empty otherwise.
    virtual std::string howToAllowWriting(const std::string& name) = 0;

    // UTF-8 text to standard output and standard error; at a console it
    // wraps at word boundaries to the console's width (LineWrapper).
    virtual void out(const std::string& text) = 0;
    virtual void err(const std::string& text) = 0;
    virtual bool stdinIsConsole() = 0;
    virtual bool stderrIsConsole() = 0;
    // One line typed at the console, without its line end; false at its end.
    virtual bool readLine(std::string& line) = 0;
    // Waits for one key at the console and returns its character (0 for a
    // key without one, or when the input ends).
    virtual int waitForKey() = 0;
    // Whether this process is the only one attached to its console, as when
    // it was started by a double-click.
    virtual bool aloneInConsole() = 0;
    // An environment variable, empty when unset.
    virtual std::string environment(const char* name) = 0;
    // A steady clock in seconds, for pacing the progress display.
    virtual double seconds() = 0;
};

}  // namespace ppfcli
