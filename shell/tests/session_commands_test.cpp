/*
 * Logs in through the session harness, sends a fixed list of page commands and prints each answer
 * beside its command name; it makes no assertions of its own.
 */
#include "session_harness.hpp"
#include <iostream>
namespace korvenna::shell::testing {
namespace {
class Probe : public SessionHarness {};
TEST_F(Probe, Dump) {
  std::cout << login("anna") << "\n";
  // Pairs of command name and JSON arguments, called in this order; chat_info is asked about two
  // containers.
  for (auto [n, a] : std::vector<std::pair<std::string,std::string>>{
    {"get_profile","{}"},{"list_chats","{}"},{"open_chat",R"({"container_tenant_id":5005,"limit":50})"},
    {"chat_info",R"({"container_tenant_id":5005})"},{"chat_info",R"({"container_tenant_id":5006})"},
    {"find_users",R"({"query":"о"})"},{"mark_read",R"({"container_tenant_id":5005,"up_to_seq":3})"},
    {"typing",R"({"container_tenant_id":5005,"typing":true})"},
    {"send_message",R"({"container_tenant_id":5001,"text":"x"})"},
    {"download_media",R"({"container_tenant_id":5005,"storage_ref":"media/5005/7001/mini"})"},
    {"start_chat",R"({"with_tenant_id":1103})"},
  }) std::cout << n << " -> " << call(n, a) << "\n";
}
}
}
