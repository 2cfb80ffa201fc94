#pragma once

// The request class's class-wide network-activity slot: whoever shows that
// the network is busy (an activity indicator) hears each request start and
// stop. The login screen reports its page loads through the same slot. The
// slot holds its delegate weakly.
//
// (The request itself, with its bodies, trust and errors, joins this class
// with the REST client.)

#include <memory>

class DBNetworkRequestDelegate {
public:
    virtual ~DBNetworkRequestDelegate() = default;
    virtual void networkRequestStarted() = 0;
    virtual void networkRequestStopped() = 0;
};

class DBRequest {
public:
    static std::shared_ptr<DBNetworkRequestDelegate> networkRequestDelegate();
    static void setNetworkRequestDelegate(std::weak_ptr<DBNetworkRequestDelegate> delegate);
};
