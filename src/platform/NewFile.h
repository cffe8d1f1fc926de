#pragma once

#include "platform/OpenFolder.h"
#include "platform/RemovedOnInterrupt.h"

#include <memory>
#include <string>
#include <string_view>

namespace lorvane {

// A new file that appears whole or not at all. The bytes go to a temporary
// file in the target's folder (mode 0666 less the umask, like any new file),
// which moves to the target path only when complete. Everything goes through
// the folder, opened once: a folder put in its place meanwhile is not
// followed, nor is a link at the temporary or the target name. A writer that
// fails or is dropped before the move leaves nothing behind, nor does a
// program that SIGINT or SIGTERM stops while writing (see
// RemovedOnInterrupt).
//
// File-system failures throw std::system_error with the system's error code
// and the target path as its text.
class NewFile {
public:
    // Creates the temporary file in the folder of path (links on the way
    // followed: a path that the user gave).
    explicit NewFile(std::string path);
    // Creates the temporary file for name in folder, which must outlive it.
    NewFile(const OpenFolder& folder, const std::string& name);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    const std::string& path() const { return m_path; }

    // Sets aside room for size bytes in one go (cheaper than growing the file
    // page by page, and a full disk shows before anything is written). A file
    // system that cannot do this is simply written as it comes.
    void reserve(std::size_t size);
    void append(std::string_view bytes);

    // Closes the file and moves it to its path in one step, replacing a file
    // (or symbolic link, not followed) already there; readers see the old
    // file or the new one, never a part. A folder at the path is an error.
    void replace();

private:
    void create();
    void close();
    [[noreturn]] void fail(int code);
    void discard();

    OpenFolder m_ownFolder;  // for a file named by its path
    const OpenFolder* m_folder = nullptr;
    std::string m_name;
    std::string m_path;
    std::string m_temporary;  // its name in the folder
    std::unique_ptr<RemovedOnInterrupt> m_guard;  // of the temporary file
    int m_fd = -1;
};

// A fresh hidden name for a temporary file or folder of ours
// (".lorvane-<16 random hex digits>.tmp"); nothing is created.
std::string temporaryName();

// temporaryName() in folder.
std::string temporaryPathIn(const std::string& folder);

// Moves from in fromFolder to to in toFolder unless something, a dangling
// link included, is at to: 0, or the system's error code (EEXIST then). On a
// file system without rename without replacing, a file moves through a hard
// link and a folder over an empty one made at to; where neither can be had
// (FAT, many SMB mounts), into to found free just before, by a plain rename,
// with to held from that check to the move (a hidden locked file of the
// name's own, in toFolder while the move lasts), so that two runs never move
// into one name at once (on a file system without locks, such a file found
// there refuses the move: ENOLCK, since nobody can tell whether its run is
// gone).
int moveWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Whether name is a hidden name of ours that ends with suffix, exactly as
// temporaryName (".tmp") and the hold of a name (".held") make them: a file
// of the user's whose name merely looks alike is no run's.
bool isHiddenNameOfOurs(std::string_view name, std::string_view suffix);

// The hidden name of the file that holds the name to in its folder while a
// run moves a file into it (see moveWithoutReplacing).
std::string heldNameOf(const std::string& to);

// Whether name is the hidden name of a file that holds a name for a run's
// move (heldNameOf makes them).
bool isHeldName(std::string_view name);

// Removes name in folder when it is the hidden file that held a name for a
// run's move into a free name (see moveWithoutReplacing) and that run is
// gone (killed while it moved): one that a run holds stays. Whether name is
// such a file's name.
bool removeHeldNameOfAGoneRun(int folder, const std::string& name);

// What keeps the name to in folder from being held for a move into it (see
// moveWithoutReplacing), looked at as the hold would look, for a run that
// must know before anything moves that each name it needs, forward and back,
// can be had: 0 (what a gone run left at its hidden name goes), or EEXIST
// for what is no run's file there (a FIFO, a socket, a link, a folder,
// another user's file that may not be read) or one that a live run holds,
// ENOLCK for a run's file where the file system has no locks. The name in
// the way is heldNameOf(to).
int whyNameCantBeHeld(int folder, const std::string& to);

// Whether anything is at path: a final symbolic link is not followed, so a
// dangling one counts.
bool somethingAt(const std::string& path);

enum class NewEntry { file, folder };

// What keeps a new file or folder from being made in folder (no permission,
// a read-only file system...), found by making a hidden one of ours there and
// removing it at once, an interrupt meanwhile included: 0, or the system's
// error code.
int creationErrorIn(const std::string& folder, NewEntry entry);

}  // namespace lorvane
