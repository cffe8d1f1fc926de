#pragma once

#include "platform/OpenFolder.h"
#include "platform/RemovedOnInterrupt.h"

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorvane {

using Guards = std::vector<std::unique_ptr<RemovedOnInterrupt>>;

// Files that go into place together (the files of a report): written below a
// hidden staging folder of the run's own (".lorvane-<16 hex digits>.tmp"),
// then moved into place at once, as the end of the program's work
// (RemovedOnInterrupt::finishWith). Until then nothing is in place, and
// whatever was there stays as it was; a run that fails or is interrupted
// leaves nothing of the staging folder. Everything goes through folders held
// open, made by the run or named by the user: nothing is written into, or
// removed through, a symbolic link that the run did not make.
//
// The staging folder says whose it is: the run holds a lock on it (flock)
// while it lives. One that no run holds (its run was killed, or crashed) is
// removed by the next run that stages in the same folder, with the folders
// that its run made there for the files (it lists each before making it)
// that hold nothing; one that a live run holds is left alone. Over earlier
// files (Place::replacingIn) it says what
// its run set aside, too: before the first move, the run writes the list of
// its files there (a journal), so that a run killed while its files move
// leaves what the next run into the folder needs to finish those moves (or,
// killed while it put earlier files back, to put the rest back) before it
// removes anything. After any kill and any next run, the folder holds the
// earlier set or the new one, whole, a power cut included: the staged files
// are on disk before the journal is written (elsewhere, before they move),
// the journal before the first move, and the folders that files moved into
// before the earlier ones go (a sync that fails keeps them, for the next run
// to remove). A new file is known by its identity (inode, size, birth time)
// or, where that can't tell, by a digest of its bytes that the journal holds:
// one that can't be shown to be the run's own is never moved nor removed.
//
// Locks are only ever tried: anyone who can open a folder can lock it, and a
// run never waits on another user's lock. On a file system without locks, a
// run marks its staging folder with its process (processMark) as it makes
// it (one that replaces files, before it looks at the others'): a run of
// this machine tells a gone run's folder from a live run's by its mark, and
// one that replaces files and can't tell (another machine's, another PID
// namespace's) refuses the folder.
//
// Failures say the paths where the files go, never the run's hidden ones: a
// file system's failure throws std::system_error with the system's error code
// and that path as its text, a place refused throws PlacementRefused, and a
// failure to put an earlier file back throws EarlierFilesNotPutBack. (What is
// in the way at the hidden name that holds a file's name, which the run can't
// have, is named where it is.)
class StagedFiles {
public:
    enum class Place {
        // A new folder at name in the folder: staged beside it, then renamed
        // into place whole, never over anything that is at name by then.
        newFolder,
        // Into the folder, each file replacing its namesake: staged inside
        // the folder, then moved file by file, all of them or, when one
        // can't be moved, none. Each earlier file is renamed aside (into the
        // staging folder) until all are in place, and put back on failure,
        // so the earlier files stay whole on any file system, whoever owns
        // them. A folder at a file's name is never replaced, nor is a
        // symbolic link where a folder of the files goes followed, nor a
        // file moved into another file system mounted in the folder. One run
        // at a time writes into the folder: it holds the folder's lock while
        // it lives (without locks, its marked staging folder), and refuses
        // the folder (PlacementRefused::writing) while another run holds it
        // or stages there. It first settles what runs that are gone began
        // there (settleOtherRunsIn).
        replacingIn,
        // Into the folder, each file only where nothing is (a dangling link
        // counts).
        newIn,
    };

    // Stages the files for folder (for newFolder: for the folder name in
    // it), shown in messages as shownPath (the path of the folder where the
    // files go). First removes the staging folders in folder that no run
    // holds and that hold no moves to settle. The folder must outlive it.
    StagedFiles(const OpenFolder& folder, Place place, std::string shownPath, std::string name = {});
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // The staged folder at relative ("" the top), made at its first use; its
    // path is the one where it goes.
    const OpenFolder& folder(const std::string& relative);
    // Records relative as a file of the set, to be written by the caller in
    // folder() of its folder (for example with NewFile, replacing a
    // namesake: the last one written wins).
    void add(const std::string& relative);

    // Moves the files into place as the end of the program's work, releasing
    // made (the guards of what the run made for the files: folders above
    // them) with it, and then removes the staging folder (with the earlier
    // files set aside). The folders of the set that the place lacks are made
    // first, each listed in the staging folder before it is made, and guarded
    // in made; on failure they go (while they hold nothing) before the
    // staging folder that lists them. On failure nothing of the set is in
    // place, and what was there is put back; what can't be is said
    // (EarlierFilesNotPutBack) and kept for the next run to put back. Over
    // earlier files, a failure to sync the folders where files went (the new
    // ones, or the earlier ones back) is said the same way, the earlier files
    // kept for the next run to remove (or what was set aside, to settle).
    void publishAsTheEnd(Guards& made);

    // Removes the staging folder and what it holds now, as a failure must.
    void discard();

private:
    // Marked with this run's process where no lock can say whose it is.
    void makeStagingFolder();
    // Syncs the staged files, with the folders that hold their names up to
    // the staging folder's in the place: on disk before a record of moves,
    // or a move, that trusts them, whatever cuts the power.
    void syncStaged() const;
    // Refuses the set for a sync that failed (code) before anything moved
    // (PlacementRefused::unsynced), at the path where the set goes: its one
    // file's, or the folder's.
    [[noreturn]] void refuseUnsynced(int code) const;

    const OpenFolder& m_target;
    Place m_place;
    std::string m_shownPath;
    std::string m_name;
    OpenFolder m_lock;  // replacingIn: the folder, opened anew to hold its lock
    std::string m_stagingName;
    OpenFolder m_staging;                         // held open, and locked, while it lives
    std::string m_mark;                           // the name of its process mark in it, where it has one
    std::unique_ptr<RemovedOnInterrupt> m_guard;  // of the staging folder
    std::map<std::string, OpenFolder> m_staged;   // by relative path, each after its parent
    std::vector<std::string> m_files;             // in the order first added
    std::set<std::string> m_added;
    bool m_keep = false;  // the staging folder holds earlier files that could not be put back
};

// A place that a set of files can't go into, said by the caller.
class PlacementRefused : public std::runtime_error {
public:
    enum class Reason {
        taken,    // something is at path where a file or folder of the set goes
        link,     // a symbolic link is at path, where a folder of the set goes
        writing,  // another run is writing into the folder at path (detail: see detail())
        kept,     // the earlier file at path can't be set aside (code says why: another user's, say)
        otherFileSystem,  // another file system is mounted at path, inside the folder where the files go
        unfinished,       // a run that is gone left moves in the folder at path that can't be settled (detail says why)
        unsynced,  // what the run wrote for the set at path can't be synced to disk (code says why); nothing moved
        elsewhere,  // without locks, a run of another machine or PID namespace, which can't be told gone, stages in
                    // the folder at path (detail: its staging folder's path)
    };
    PlacementRefused(Reason reason, std::string path, int code = 0, std::string detail = {});
    Reason reason() const { return m_reason; }
    const std::string& path() const { return m_path; }
    // The system's error code, for kept and unsynced.
    int code() const { return m_code; }
    // For writing, empty for another run; else who holds the folder's lock
    // (lockHolder: "process 123 (sleep) of user nobody"). For unfinished, why
    // the moves can't be settled, as the end of a sentence. For elsewhere,
    // the path of the other run's staging folder.
    const std::string& detail() const { return m_detail; }

private:
    Reason m_reason;
    std::string m_path;
    int m_code;
    std::string m_detail;
};

// A failure (failure()) after which earlier files that had been renamed aside
// could not be put back, or the folders where files went could not be synced:
// what() says which, why, where they are kept, and that the next run into the
// folder puts them back (or removes or settles them).
class EarlierFilesNotPutBack : public std::runtime_error {
public:
    EarlierFilesNotPutBack(std::exception_ptr failure, const std::string& what);
    std::exception_ptr failure() const { return m_failure; }

private:
    std::exception_ptr m_failure;
};

// Makes the folder name in parent, guarded to go as removal says: the guard,
// or null when something was there already (any other failure throws
// std::system_error).
std::unique_ptr<RemovedOnInterrupt> makeFolderIn(const OpenFolder& parent, const std::string& name, Removal removal);

// The folder at path (links on the way followed: a path that the user
// gave), opened, with those of it and its parents that are missing made by
// the run and guarded in made, outermost first: each is made in the one
// before, held open, never through a link put there meanwhile.
OpenFolder openMaking(const std::filesystem::path& path, Guards& made);

// Readies folder for a run that will write files into it, replacing theirs
// (Place::replacingIn), shown as shownPath: settles what runs that are gone
// began there (finishes a killed run's moves, or puts back the earlier files
// that a run could not, then removes its staging folder), and refuses it
// (PlacementRefused) while another run writes into it (writing) or when what
// a gone run began can't be settled (unfinished: another user's run, say,
// whose moves only that user's next run may settle), or, without locks,
// while a run that can't be told gone stages there (elsewhere). Takes the
// folder's lock only while it runs (without locks, makes a marked staging
// folder of its own for that while).
void settleOtherRunsIn(const OpenFolder& folder, const std::string& shownPath);

// Removes what runs that are gone left in folder, as a run that stages
// there does first (see StagedFiles): their staging folders that hold no
// moves to settle, and the files that held names for them. For a run that
// writes elsewhere below folder (into a stamped folder in it, say) and would
// otherwise never sweep it.
void removeGoneRunsIn(const OpenFolder& folder);

// Whether name is a hidden name of ours (a staging folder, a temporary file),
// as temporaryName makes them.
bool isStagingName(const std::string& name);

}  // namespace lorvane
