#pragma once

#include <cstdint>
#include <string>
#include <utility>

// The service's record of one legal case, as a plain value. The local matter table keeps at
// most one per `matterID`, its primary key; a search makes records that belong to no table.
class Matter {
  public:
    // The name of the primary-key field, asked by the matter table.
    static std::string primaryKey() { return "matterID"; }

    const std::string& matterNumber() const { return matterNumber_; }
    void setMatterNumber(std::string value) { matterNumber_ = std::move(value); }
    const std::string& matterDescription() const { return matterDescription_; }
    void setMatterDescription(std::string value) { matterDescription_ = std::move(value); }
    const std::string& clientName() const { return clientName_; }
    void setClientName(std::string value) { clientName_ = std::move(value); }
    const std::string& email() const { return email_; }
    void setEmail(std::string value) { email_ = std::move(value); }
    std::int64_t matterID() const { return matterID_; }
    void setMatterID(std::int64_t value) { matterID_ = value; }
    bool open() const { return open_; }
    void setOpen(bool value) { open_ = value; }

    // Six lines joined by a carriage return each, for diagnostics; the identifier and the
    // open flag are left out.
    std::string description() const;

    bool operator==(const Matter&) const = default;

  private:
    std::string matterNumber_;
    std::string matterDescription_;
    std::string clientName_;
    std::string email_;
    std::int64_t matterID_ = 0;
    bool open_ = false;
};
