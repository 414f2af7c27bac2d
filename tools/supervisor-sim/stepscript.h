#ifndef SUPSIM_STEPSCRIPT_H
#define SUPSIM_STEPSCRIPT_H

// A readable list of steps for tours and tests, one step a line:
//
//   # comment
//   wait 1.5s                 pause (ms or s)
//   source usb                usb | aoe | radio | none
//   key long-select           stop play-pause prev next mode select esc, long-<key>
//   turn -2                   encoder steps, negative to the left
//   expect radio within 3s    the panel must answer with this mode (name or code)
//   station "Title" "http://..."
//   aoe ok                    ok | stop | fail | over
//   disk removed              ready | removed
//   upgrade start             start | fail | message "text"
//   dhcp done
//   meter still               still | moving: the radio's and network audio's meter
//   say "text"                printed as the tour goes
//   raw 0500010006            any bytes, in hex

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace supsim {

struct Step {
    enum Kind { Wait, Source, Key, Turn, Expect, Station, Aoe, Disk, UpgradeStart, UpgradeFail, UpgradeMessage,
                DhcpDone, Meter, Say, Raw };
    Kind kind = Wait;
    int line = 0;
    int value = 0;     // ms to wait, source bits, key code, steps, mode, stat, meter moving
    int timeoutMs = 0; // expect
    QString text;      // station title, messages
    QString text2;     // station URL
    QByteArray bytes;  // raw
};

struct Script {
    QVector<Step> steps;
    QString error;  // "file:line: why" for the first bad line; empty when fine

    int totalWaitMs() const;
};

Script parseScript(const QString &text, const QString &origin);
bool loadScript(const QString &path, Script *out);

// Splits one line into words; "double quotes" keep blanks, # starts a comment.
bool splitWords(const QString &line, QStringList *words, QString *error);

// "250ms", "2s", "1.5s"; -1 when not a duration.
int parseDuration(const QString &word);

// Key code for "select", "long-select", ...; 0 when unknown.
quint8 keyFromName(const QString &name);
QString keyName(quint8 code);

} // namespace supsim

#endif
