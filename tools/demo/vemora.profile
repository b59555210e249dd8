# The demo machine, as the reference provider serves it (the format: share/KLVDMI/profile-format.txt
# of the package; standins/vemora/profile.h in the sources).
# Identity strings as a workstation's firmware might carry them: one with a byte above 127
# (E9, "é" in code page 1252), a placeholder, an empty one, one with trailing blanks.
item.0 = Tavrin Corporation
item.1 = TW-4400 Workstation
item.2 = Rev. 1.07
item.3 = TAV4400-7Q2K9J
item.4 = SKU-4400-EU
item.5 = TW-4400
item.20 = BL-2R7X-0419
item.21 = Assembled in Montr\xE9al
item.22 = To Be Filled By O.E.M.
item.23 =
item.24 = Config 3F\s\s
# The system UUID: 16 bytes as SMBIOS stores them.
item.25 = hex:40FC296B47CA6710B31D00DD010662DA
# The Mcode: the raw (encrypted) text of 28 characters and the clear text of 24: Pcode "TW44",
# HW Mcode 00010000 (bit 64 set), SW Mcode 0000000000A5 (bits 0, 2, 5 and 7 set).
item.26 = 9F3C27A1E06B4D58C2117E90AB3F
item.27 = TW44000100000000000000A5
# Items this profile does not name would come from the machine's SMBIOS table.
smbios = on
