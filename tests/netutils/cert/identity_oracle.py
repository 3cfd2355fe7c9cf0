#!/usr/bin/python3
"""Independent answer to "does this certificate name this service?".

Usage: identity_oracle.py CERT.pem ID...  where each ID is "dns:HOST" or
"srv:_SERVICE.DOMAIN". Prints one line per ID: 1 (match), 0 (no match) or
x (the oracle refuses the ID itself). Each name of the certificate is turned
into a pattern on its own, so one name the oracle refuses only drops itself.
"""
import sys
import warnings

from cryptography import x509
from cryptography.x509.oid import ExtensionOID, NameOID
from pyasn1.codec.der.decoder import decode
from service_identity._common import DNS_ID, SRV_ID, DNSPattern, SRVPattern
from service_identity.cryptography import ID_ON_DNS_SRV

warnings.simplefilter("ignore")


def patterns(cert):
    found = []
    has_san = False
    try:
        ext = cert.extensions.get_extension_for_oid(ExtensionOID.SUBJECT_ALTERNATIVE_NAME)
    except x509.ExtensionNotFound:
        ext = None
    if ext is not None:
        has_san = True
        for name in ext.value.get_values_for_type(x509.DNSName):
            try:
                found.append(DNSPattern(name.encode("utf-8")))
            except Exception:
                pass
        for other in ext.value.get_values_for_type(x509.OtherName):
            if other.type_id == ID_ON_DNS_SRV:
                try:
                    srv, _ = decode(other.value)
                    found.append(SRVPattern(srv.asOctets()))
                except Exception:
                    pass
    if not has_san:
        for attr in cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME):
            try:
                found.append(DNSPattern(attr.value.encode("utf-8")))
            except Exception:
                pass
    return found


def main():
    with open(sys.argv[1], "rb") as f:
        cert = x509.load_pem_x509_certificate(f.read())
    found = patterns(cert)
    for arg in sys.argv[2:]:
        kind, _, value = arg.partition(":")
        try:
            ident = DNS_ID(value) if kind == "dns" else SRV_ID(value)
        except Exception:
            print("x")
            continue
        print("1" if any(ident.verify(p) for p in found) else "0")


main()
