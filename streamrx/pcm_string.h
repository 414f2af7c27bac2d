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
// Writes value as the content of the element at key in gConfigFile. 0 or -1.
int SetXmlNode(const char *key, const char *value);

int XmlDocRead(const char *file, const char *key, XmlResult *result);
int XmlDocWrite(const char *file, const char *key, XmlResult *result, const char *value);
// Value of node and its same-named following siblings (the last wins).
int ParseLastReadNode(xmlDocPtr doc, xmlNodePtr node, XmlResult *result);

// Local time as "%04d-%02d-%02d %02d:%02d:%02d" into buf (TIME_TEXT_SIZE bytes).
void GetTime(char *buf);

#endif
