#include "pcm_string.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>

#include "pcm_log.h"

char gConfigFile[CONFIG_PATH_SIZE];

namespace {

const char *const kDefaultConfig = "/opt/kestra/conf/audio.xml";
const char *const kNetworkXml = "/opt/kestra/conf/network.xml";
const char *const kHostnameKey = "/config/hostname";
const int kParseAttempts = 4;

// Text longer than the error field is cut to fit, and the terminator is kept.
void SetError(XmlResult *result, const char *text)
{
    snprintf(result->error, sizeof(result->error), "%s", text);
}

// The file may be in the middle of a rewrite by another process; a few
// attempts 20 ms apart ride that out.
xmlDocPtr ParseWithRetry(const char *file, XmlResult *result)
{
    // Four attempts have three pauses between them, so a file that is missing or stays malformed
    // costs the caller about 60 ms before the failure is reported.
    for (int attempt = 1; attempt <= kParseAttempts; ++attempt) {
        xmlDocPtr doc = xmlReadFile(file, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (doc != nullptr)
            return doc;
        if (attempt < kParseAttempts)
            usleep(20000);
    }
    SetError(result, "Document not parsed successfully.\n");
    return nullptr;
}

bool NameIs(xmlNodePtr node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

// Walks the key's components from the root element; returns the element of
// the last component (the first match among its siblings) or nullptr.
xmlNodePtr WalkKey(xmlNodePtr root, const char *key, XmlResult *result)
{
    // strtok_r writes terminators into its input, so the walk splits a copy and leaves the
    // caller's key intact.
    char copy[XML_KEY_SIZE];
    size_t keyLen = strlen(key);
    if (keyLen >= sizeof(copy)) {
        SetError(result, "key too long.\n");
        return nullptr;
    }
    memcpy(copy, key, keyLen + 1);

    xmlNodePtr list = root;
    xmlNodePtr matched = nullptr;
    char *save = nullptr;
    for (char *part = strtok_r(copy, "/", &save); part != nullptr; part = strtok_r(nullptr, "/", &save)) {
        // The first component is compared with the root element itself; only after a match does
        // the search go down to the children. For "/config/client", "config" has to be the root's
        // name.
        if (matched != nullptr)
            list = matched->children;
        matched = nullptr;
        for (xmlNodePtr node = list; node != nullptr; node = node->next) {
            if (NameIs(node, part)) {
                matched = node;
                break;
            }
        }
        if (matched == nullptr)
            return nullptr;
        // The copy has the same layout as the key, so an offset in one holds in the other. For
        // "/config/client/buf_size" the last component starts at offset 15, and lastNode becomes
        // key + 15. It is valid only as long as the caller's key is.
        result->lastNode = key + (part - copy);
    }
    return matched;
}

// Same walk for read and write: parse, find the element, hand it to `use`.
template <typename Use>
int WithKeyNode(const char *file, const char *key, XmlResult *result, Use use)
{
    xmlDocPtr doc = ParseWithRetry(file, result);
    if (doc == nullptr)
        return -1;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
        SetError(result, "empty document.\n");
        xmlFreeDoc(doc);
        return -1;
    }
    xmlNodePtr node = WalkKey(root, key, result);
    // The element belongs to the document, which is freed right after, so the callback must copy
    // out whatever is to outlive this call.
    int rc = node != nullptr ? use(doc, node) : -1;
    xmlFreeDoc(doc);
    return rc;
}

// Writes the document next to the file and renames it into place, so a
// reader in another thread or process never sees a half-written file.
int SaveInPlace(xmlDocPtr doc, const char *file, XmlResult *result)
{
    char temp[CONFIG_PATH_SIZE + 16];
    // snprintf returns the length it needed, so a result of at least the buffer size means the
    // name was cut. The 16 spare bytes cover the suffix: a path of 1023 characters needs 1027 and
    // fits.
    if (snprintf(temp, sizeof(temp), "%s.new", file) >= static_cast<int>(sizeof(temp))) {
        SetError(result, "file name too long.\n");
        return -1;
    }
    // Format 0 adds no indentation of its own, so the layout already in the tree is kept.
    if (xmlSaveFormatFileEnc(temp, doc, "UTF-8", 0) < 0) {
        SetError(result, "Document not saved.\n");
        unlink(temp);
        return -1;
    }
    if (CommitReplacement(temp, file) != 0) {
        snprintf(result->error, sizeof(result->error), "replace failed : [%02d] %s", errno, strerror(errno));
        return -1;
    }
    return 0;
}

// fsync of the folder that holds path, so that a rename in it is kept.
int SyncFolderOf(const char *path)
{
    char copy[CONFIG_PATH_SIZE + 16];
    // dirname may change its argument, hence the copy. For a name without a slash it yields ".",
    // the current folder.
    snprintf(copy, sizeof(copy), "%s", path);
    int dir = open(dirname(copy), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    int rc = fsync(dir);
    // close may overwrite errno, and the caller logs the reason for a failed fsync.
    int err = errno;
    close(dir);
    errno = err;
    return rc;
}

// Only the hostname key uses buf; the result then points into it and must not outlive it. It is
// nullptr when the prefixed path does not fit.
const char *FileOfKey(const char *key, char *buf, size_t size)
{
    if (strcmp(key, kHostnameKey) == 0)
        return UnitPath(kNetworkXml, buf, size);
    return gConfigFile;
}

} // namespace

// The data is flushed before the rename, since otherwise a power cut could leave the new name on
// content that never reached the disk. Both paths must be on one file system, or rename fails.
int CommitReplacement(const char *temp, const char *file)
{
    struct stat old;
    // The mode is copied before the rename so that readers never meet the new file with the wrong
    // permissions. Without an old file, temp keeps the mode it was created with.
    if (stat(file, &old) == 0)
        chmod(temp, old.st_mode & 07777);
    int fd = open(temp, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0 || close(fd) != 0 || rename(temp, file) != 0) {
        int err = errno;
        if (fd >= 0)
            close(fd);
        unlink(temp);
        errno = err;
        return -1;
    }
    // The new file is already in place here, so a failed folder sync is logged and the call still
    // succeeds.
    if (SyncFolderOf(file) != 0)
        LOG_ERROR("Client - sync of the folder of [%s] failed : [%02d] %s\n", file, errno, strerror(errno));
    return 0;
}

int ReplaceFile(const char *file, const char *data, size_t size)
{
    char temp[CONFIG_PATH_SIZE + 16];
    if (snprintf(temp, sizeof(temp), "%s.XXXXXX", file) >= static_cast<int>(sizeof(temp))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // mkstemp picks a unique name, so concurrent replacements of one file do not share a
    // temporary.
    int fd = mkstemp(temp);
    if (fd < 0)
        return -1;
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from what is done. A size of 0
    // skips it and commits an empty file.
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno; EIO stands in for it, and stopping here avoids
            // an endless loop.
            int err = n < 0 ? errno : EIO;
            close(fd);
            unlink(temp);
            errno = err;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // file may be committed.
    if (close(fd) != 0) {
        int err = errno;
        unlink(temp);
        errno = err;
        return -1;
    }
    return CommitReplacement(temp, file);
}

char *UnitPath(const char *absPath, char *out, size_t size)
{
    const char *root = getenv("UNIT_ROOT");
    if (root == nullptr)
        root = "";
    int n = snprintf(out, size, "%s%s", root, absPath);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return nullptr;
    return out;
}

int SetConfigPath(const char *path)
{
    char unitDefault[CONFIG_PATH_SIZE];
    if (path == nullptr)
        path = UnitPath(kDefaultConfig, unitDefault, sizeof(unitDefault));
    if (path == nullptr || strlen(path) >= sizeof(gConfigFile)) {
        LOG_ERROR("Config file : [%s] access failed : [%02d] %s\n", path != nullptr ? path : kDefaultConfig,
                  ENAMETOOLONG, strerror(ENAMETOOLONG));
        return -1;
    }
    // The path is stored before the access check, so after a failed check gConfigFile already
    // names the new file.
    snprintf(gConfigFile, sizeof(gConfigFile), "%s", path);
    if (access(gConfigFile, F_OK) != 0) {
        LOG_ERROR("Config file : [%s] access failed : [%02d] %s\n", gConfigFile, errno, strerror(errno));
        return -1;
    }
    return 0;
}

int ParseLastReadNode(xmlDocPtr doc, xmlNodePtr node, XmlResult *result)
{
    const char *last = reinterpret_cast<const char *>(node->name);
    // The loop starts at the node itself and overwrites the value at each match: siblings holding
    // "a", "b" and nothing give " ".
    for (xmlNodePtr cur = node; cur != nullptr; cur = cur->next) {
        if (!NameIs(cur, last))
            continue;
        xmlChar *text = xmlNodeListGetString(doc, cur->children, 1);
        const char *value = (text == nullptr || text[0] == '\0') ? " " : reinterpret_cast<const char *>(text);
        size_t len = strlen(value);
        // The limit is 127 characters plus the terminator. One longer value among the siblings
        // fails the whole read and clears what an earlier one stored.
        if (len >= sizeof(result->value)) {
            xmlFree(text);
            SetError(result, "value too long.\n");
            result->value[0] = '\0';
            return -1;
        }
        memcpy(result->value, value, len + 1);
        // value may point into text, so text is freed only after the copy.
        xmlFree(text);
    }
    return 0;
}

int XmlDocRead(const char *file, const char *key, XmlResult *result)
{
    return WithKeyNode(file, key, result,
                       [result](xmlDocPtr doc, xmlNodePtr node) { return ParseLastReadNode(doc, node, result); });
}

int XmlDocWrite(const char *file, const char *key, XmlResult *result, const char *value)
{
    return WithKeyNode(file, key, result, [&](xmlDocPtr doc, xmlNodePtr node) {
        // Plain text: no entity parsing of the new value.
        xmlNodeSetContent(node, nullptr);
        xmlNodeAddContent(node, reinterpret_cast<const xmlChar *>(value));
        return SaveInPlace(doc, file, result);
    });
}

int GetXmlNode(const char *key, char *out)
{
    char pathBuf[CONFIG_PATH_SIZE];
    const char *file = FileOfKey(key, pathBuf, sizeof(pathBuf));
    XmlResult result;
    // The error text is printed even when the failing step set none, so it has to start out as an
    // empty string.
    memset(&result, 0, sizeof(result));
    if (file == nullptr || XmlDocRead(file, key, &result) != 0) {
        fprintf(stderr, "Parse error xml node : [%s - %s] %s\n", file != nullptr ? file : "", key, result.error);
        return -1;
    }
    // The whole array is copied whatever the text's length, so out must have room for all
    // XML_VALUE_SIZE bytes. On failure out is left untouched.
    memcpy(out, result.value, sizeof(result.value));
    return 0;
}

bool GetXmlOptional(const char *key, char *out)
{
    XmlResult result;
    memset(&result, 0, sizeof(result));
    if (XmlDocRead(gConfigFile, key, &result) != 0)
        return false;
    snprintf(out, XML_VALUE_SIZE, "%s", result.value);
    return true;
}

int GetXmlInt(const char *key, int *out)
{
    char value[XML_VALUE_SIZE];
    if (GetXmlNode(key, value) == 0) {
        char *end = nullptr;
        // strtol reports overflow only through errno, which must be cleared beforehand to tell a
        // new error from an old one.
        errno = 0;
        long number = strtol(value, &end, 10);
        while (end != nullptr && *end == ' ')
            ++end;
        // "48 " gives 48, while "48k" fails at the "k". An empty element arrives as " ", where
        // strtol finds no digits and end stays at value. The range test matters where long is
        // wider than int.
        if (errno == 0 && end != value && end != nullptr && *end == '\0' && number >= INT_MIN && number <= INT_MAX) {
            *out = static_cast<int>(number);
            return 0;
        }
    }
    LOG_ERROR("GetXmlNode() failed : parameter[%s]\n", key);
    return -1;
}

int SetXmlNode(const char *key, const char *value)
{
    XmlResult result;
    memset(&result, 0, sizeof(result));
    if (XmlDocWrite(gConfigFile, key, &result, value) != 0) {
        fprintf(stderr, "Write error xml node : [%s - %s] %s\n", gConfigFile, key, result.error);
        return -1;
    }
    return 0;
}

void GetTime(char *buf)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    snprintf(buf, TIME_TEXT_SIZE, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
}
