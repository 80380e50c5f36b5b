// ZkString: the host's wide string, as passed to the point cloud service.
#pragma once

#include <string>

#include "hostrt/zkhost_api.h"

class ZKHOST_API ZkString {
public:
    ZkString();
    explicit ZkString(const char16_t* text);
    ZkString(const ZkString& other);
    ZkString& operator=(const ZkString& other);
    ~ZkString();

    // The text, NUL-terminated; valid while the string lives and is unchanged.
    const char16_t* kwszPtr() const;
    size_t length() const;
    bool isEmpty() const;
    bool operator==(const ZkString& other) const;

private:
    std::u16string* text_;
};
