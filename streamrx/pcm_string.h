// Configuration store: one element of an XML file read or written by a
// slash-separated key such as "/config/client/buf_size".
#ifndef PCM_STRING_H
#define PCM_STRING_H

#include <cstddef>

#include <libxml/tree.h>

enum { XML_VALUE_SIZE = 128, XML_ERROR_SIZE = 52, XML_KEY_SIZE = 128, CONFIG_PATH_SIZE = 1024, TIME_TEXT_SIZE = 64 };

struct XmlResult {
    const char *lastNode;        // last component of the key (points into the key)
    char error[XML_ERROR_SIZE];  // why a read or write failed, when known
    char value[XML_VALUE_SIZE];  // element text, " " when empty
};

extern char gConfigFile[CONFIG_PATH_SIZE];

// Prefixes an absolute path of the unit with $UNIT_ROOT; returns out, or
// nullptr when the result does not fit.
char *UnitPath(const char *absPath, char *out, size_t size);

// Stores path (or the unit's default) as the configuration file; -1 when it
// cannot be accessed or does not fit.
int SetConfigPath(const char *path);

// Reads key into out (XML_VALUE_SIZE bytes); "/config/hostname" comes from
// network.xml, every other key from gConfigFile. 0 or -1.
int GetXmlNode(const char *key, char *out);
// Reads key as a decimal int; logs "GetXmlNode() failed" on failure. 0 or -1.
int GetXmlInt(const char *key, int *out);
// Reads an optional key of gConfigFile into out (XML_VALUE_SIZE bytes):
// false, and nothing logged, when it is not there. An empty element reads
// as " ".
bool GetXmlOptional(const char *key, char *out);
// Writes value as the content of the element at key in gConfigFile. 0 or -1.
int SetXmlNode(const char *key, const char *value);

int XmlDocRead(const char *file, const char *key, XmlResult *result);
int XmlDocWrite(const char *file, const char *key, XmlResult *result, const char *value);
// Value of node and its same-named following siblings (the last wins).
int ParseLastReadNode(xmlDocPtr doc, xmlNodePtr node, XmlResult *result);

// Files other processes read are replaced whole: the new content goes to a
// temporary file in the same folder, is flushed to the disk and renamed over
// the old file, keeping its permissions, so a power cut or a full disk leaves
// the old content or the new, never a torn file.
// Commits temp (written and closed by the caller) over file; on failure temp
// is removed and errno tells why. 0 or -1.
int CommitReplacement(const char *temp, const char *file);
// Writes size bytes of data as the whole new content of file. 0 or -1 (errno).
int ReplaceFile(const char *file, const char *data, size_t size);

// Local time as "%04d-%02d-%02d %02d:%02d:%02d" into buf (TIME_TEXT_SIZE bytes).
void GetTime(char *buf);

#endif
