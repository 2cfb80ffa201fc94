<?xml version="1.0" encoding="UTF-8"?>
<!--
  Joins the parts of an extracted OpenDocument package into one document.

  Applied to content.xml, from a copy of this sheet placed in the folder the
  package was extracted to: styles.xml and meta.xml are read beside the sheet,
  never from anywhere else. The result is one well-formed XML document:

    <flat:package xmlns:flat="urn:x-lantrel:flat:1">
      <office:document-meta>      copy of meta.xml, when present
      <office:document-styles>    copy of styles.xml, when present
      <office:document-content>   copy of the input
    </flat:package>

  Each part keeps its own automatic styles, so that names used in both
  content.xml and styles.xml stay apart. No parameters.
-->
<xsl:stylesheet version="1.0"
  xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
  xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:flat="urn:x-lantrel:flat:1"
  exclude-result-prefixes="office">

  <xsl:output method="xml" encoding="UTF-8" indent="no"/>

  <xsl:template match="/">
    <flat:package>
      <xsl:copy-of select="document('meta.xml')/office:document-meta"/>
      <xsl:copy-of select="document('styles.xml')/office:document-styles"/>
      <xsl:copy-of select="office:document-content"/>
    </flat:package>
  </xsl:template>

</xsl:stylesheet>
