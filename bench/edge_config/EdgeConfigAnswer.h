#pragma once
// A typical edge configuration answer: four on-premises services (one with two
// servers, two with errors), SIP, XMPP and HTTP edge servers, one SIP route
// and no TURN element.

namespace edgebench {

inline const char* answer() {
    return R"(<?xml version="1.0"?>
<getEdgeConfigResponse>
  <version>1.0</version>
  <serviceConfig>
    <service>
      <name>_morvane-yelt</name>
      <server><priority>20</priority><weight>5</weight><port>8443</port><address>cm-backup.example.com</address></server>
      <server><priority>10</priority><weight>5</weight><port>8443</port><address>cm-primary.example.com</address></server>
    </service>
    <service><name>_lorviklogin</name><error>NameError</error></service>
    <service><name>_morvane-phone-tftp</name><error>NameError</error></service>
    <service><name>_sip</name><address>sip.example.com</address><port>5061</port></service>
  </serviceConfig>
  <edgeConfig>
    <sipEdgeServer><server><address>edge1.example.com</address><tlsPort>5061</tlsPort></server></sipEdgeServer>
    <xmppEdgeServer><server><address>edge1.example.com</address><tlsPort>5222</tlsPort></server></xmppEdgeServer>
    <httpEdgeServer><server><address>edge1.example.com</address><tlsPort>8443</tlsPort></server>
                    <server><address>edge2.example.com</address><tlsPort>8443</tlsPort></server></httpEdgeServer>
    <sipRequest><route>&lt;sip:edge1.example.com:5061;transport=tls;lr&gt;</route></sipRequest>
  </edgeConfig>
</getEdgeConfigResponse>
)";
}

}  // namespace edgebench
