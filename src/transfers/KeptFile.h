// The file a received file will replace, kept aside until the new one has arrived whole: a
// transfer that fails or is cancelled then leaves the old file where it was, and the part it
// received (which stays under the file's own name when nothing was there before) is dropped.
//
// While a file is aside, a note beside the bridge's lock names it, so that a bridge killed
// mid-transfer has it put back by the next one at its start.
#pragma once

#include <QString>

namespace zq {

class KeptFile {
public:
    // note: where the file aside is named while it is aside.
    explicit KeptFile(QString note);
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    // Restores the old file unless the new one was kept.
    ~KeptFile();

    // Moves a regular file at path aside, in its own folder; anything else at path is removed
    // as before. False when what is there cannot be moved or removed.
    bool setAside(const QString& path);
    // The new file has arrived: the old one is deleted.
    void replace();
    // For an exit that skips the usual clean-up (a transfer still on the stack): every old
    // file set aside goes back in place.
    static void restoreAll();
    // At start: a file that a killed run left aside (the note names it) goes back in place,
    // over the part that run received. What was done, for the status line: nothing when
    // nothing was left; the note stays while the file could not go back. A note that is no
    // small regular file, or names a file outside driveC or not beside its aside name, is
    // no note of the bridge's: it is removed and nothing is moved.
    struct Leftover {
        QString path;  // empty: none was left aside
        QString error; // empty: it is back
    };
    static Leftover restoreLeftover(const QString& note, const QString& driveC);

private:
    void restore();

    const QString note_;
    QString path_;
    QString aside_; // empty when nothing is kept
};

} // namespace zq
