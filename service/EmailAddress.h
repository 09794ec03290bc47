#pragma once

#include <cstdint>
#include <string>

// A plain value: a correspondent's identifier, name and address. Nothing uses it yet.
class EmailAddress {
  public:
    std::int64_t Id() const { return id_; }
    void setId(std::int64_t id) { id_ = id; }
    const std::string& Name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& Email() const { return email_; }
    void setEmail(std::string email) { email_ = std::move(email); }

  private:
    std::int64_t id_ = 0;
    std::string name_;
    std::string email_;
};
