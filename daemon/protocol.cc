#include "protocol.h"

#include <algorithm>

namespace {

using R = ReplyKind;

// Field lists and reply kinds are the protocol itself: change them only
// together with every client.
const std::vector<RequestSpec> kSpecs = {
    {'A', "appendAs", "SSS", "PATH USER GROUP", R::kStatus, true,
     "open PATH for reading and appending (created when missing), give it to USER:GROUP"},
    {'C', "createAs", "SIIISSI", "PATH MODE REPLICATION OVERWRITE USER GROUP BLOCKGROUPFACTOR",
     R::kSignedStatus, true, "create PATH for writing with hints, give it to USER:GROUP"},
    {'H', "createsnapshotAs", "SSSSS", "DIR SNAPSHOT LINK USER GROUP", R::kStatus, false,
     "snapshot the file system, link it as DIR/.snapshot/LINK owned by USER:GROUP"},
    {'I', "deletesnapshot", "SS", "DIR LINK", R::kStatus, false,
     "delete the snapshot linked as DIR/.snapshot/LINK"},
    {'M', "mkdirsAs", "SISS", "PATH MODE USER GROUP", R::kStatus, false,
     "make PATH and missing parents, give new ones to USER:GROUP"},
    {'S', "createsymlinkAs", "SSSS", "TARGET LINKPATH USER GROUP", R::kStatus, false,
     "make a symbolic link LINKPATH -> TARGET owned by USER:GROUP"},
    {'a', "append", "S", "PATH", R::kStatus, true,
     "open PATH for reading and appending (created when missing)"},
    {'b', "bgf", "SI", "PATH BLOCKGROUPFACTOR", R::kStatus, false,
     "set the block-group factor hint of PATH"},
    {'c', "create", "SIIII", "PATH MODE REPLICATION OVERWRITE BLOCKGROUPFACTOR", R::kSignedStatus,
     true, "create PATH for writing (and missing parents) with hints"},
    {'d', "delete", "SI", "PATH RECURSIVE", R::kStatus, false,
     "delete PATH (a non-empty directory only when RECURSIVE is not 0)"},
    {'e', "exists", "S", "PATH", R::kStatus, false, "does PATH exist?"},
    {'h', "createsnapshot", "SSS", "DIR SNAPSHOT LINK", R::kStatus, false,
     "snapshot the file system, link it as DIR/.snapshot/LINK"},
    {'i', "renamesnapshot", "SSS", "DIR OLDLINK NEWLINK", R::kStatus, false,
     "rename the snapshot link DIR/.snapshot/OLDLINK to NEWLINK"},
    {'l', "login", "S", "USER", R::kStatus, false,
     "look USER up (1 superuser, 2 other account, 0 none); sets the creation mask to 0"},
    {'m', "mkdirs", "SI", "PATH MODE", R::kStatus, false, "make PATH and missing parents"},
    {'n', "chown", "SSS", "PATH USER GROUP", R::kStatus, false,
     "give PATH to USER:GROUP (an empty name keeps that id)"},
    {'o', "open", "S", "PATH", R::kStatus, true, "open PATH read-only"},
    {'p', "chmod", "SI", "PATH MODE", R::kStatus, false, "set the mode of PATH"},
    {'q', "close", "", "", R::kNone, false, "end the connection"},
    {'r', "rename", "SS", "SOURCE DESTINATION", R::kStatus, false,
     "rename SOURCE to DESTINATION (moving across file systems)"},
    {'s', "createsymlink", "SS", "TARGET LINKPATH", R::kStatus, false,
     "make a symbolic link LINKPATH -> TARGET"},
    {'y', "resolvesymlink", "S", "PATH", R::kText, false, "the canonical absolute form of PATH"},
};

}  // namespace

const std::vector<RequestSpec> &request_specs() {
    return kSpecs;
}

const RequestSpec *find_request_spec(char letter) {
    auto it = std::find_if(kSpecs.begin(), kSpecs.end(),
                           [letter](const RequestSpec &r) { return r.letter == letter; });
    return it == kSpecs.end() ? nullptr : &*it;
}

const RequestSpec *find_request_spec(const std::string &name) {
    auto it = std::find_if(kSpecs.begin(), kSpecs.end(),
                           [&name](const RequestSpec &r) { return name == r.name; });
    return it == kSpecs.end() ? nullptr : &*it;
}
