<?xml version="1.0" encoding="UTF-8"?>
<!--
  OpenDocument text documents to WordprocessingML 2003 (one XML file that word
  processors open as a document).

  Applied to content.xml with the same parameters as opendoc2xhtml.xsl; the
  styles come from the styles.xml named by stylesFileURL, the title from the
  meta.xml named by metaFileURL. Carries paragraphs, headings (Heading 1-6),
  runs with bold, italic, underline, strike-through, colour, background, size
  and font, alignment, bulleted and numbered lists with their levels, tables
  with header rows and merged cells, line breaks, tabs, spaces, hyperlinks and
  footnotes and endnotes. Pictures are not embedded: their description stands
  in their place.
-->
<xsl:stylesheet version="1.0"
  xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
  xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  xmlns:xlink="http://www.w3.org/1999/xlink"
  xmlns:dc="http://purl.org/dc/elements/1.1/"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  xmlns:w="http://schemas.microsoft.com/office/word/2003/wordml"
  xmlns:wx="http://schemas.microsoft.com/office/word/2003/auxHint"
  xmlns:o="urn:schemas-microsoft-com:office:office"
  exclude-result-prefixes="office style text table draw fo xlink dc svg">

  <xsl:include href="odf-common.xsl"/>

  <!-- Automatic styles by part, family and name. -->
  <xsl:key name="auto-style" match="office:automatic-styles/style:style"
    use="concat(local-name(../..), '|', @style:family, '|', @style:name)"/>

  <xsl:output method="xml" encoding="UTF-8" standalone="yes" indent="no"/>

  <xsl:param name="isHtml"/>
  <xsl:param name="isPackageFormat"/>
  <xsl:param name="targetBaseURL"/>
  <xsl:param name="sourceBaseURL"/>
  <xsl:param name="targetURL"/>
  <xsl:param name="metaFileURL"/>
  <xsl:param name="stylesFileURL"/>

  <xsl:variable name="content" select="/office:document-content | /office:document"/>
  <xsl:variable name="styles-root" select="/office:document | document(string($stylesFileURL))/office:document-styles"/>
  <xsl:variable name="meta-root" select="/office:document | document(string($metaFileURL))/office:document-meta"/>
  <xsl:variable name="scaled" select="false()"/>
  <xsl:variable name="css-external" select="false()"/>

  <xsl:variable name="text-ns" select="'urn:oasis:names:tc:opendocument:xmlns:text:1.0'"/>
  <xsl:variable name="fo-ns" select="'urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0'"/>
  <xsl:variable name="style-ns" select="'urn:oasis:names:tc:opendocument:xmlns:style:1.0'"/>

  <!-- Lists that start a numbering of their own: the outermost ones. -->
  <xsl:variable name="top-lists" select="$content/office:body//text:list[not(ancestor::text:list)]"/>

  <xsl:template match="/">
    <xsl:processing-instruction name="mso-application">progid="Word.Document"</xsl:processing-instruction>
    <w:wordDocument>
      <!-- Set here, not on the literal element, where it would also keep the
           sheet's own white space. -->
      <xsl:attribute name="xml:space">preserve</xsl:attribute>
      <o:DocumentProperties>
        <xsl:if test="normalize-space($meta-root/office:meta/dc:title) != ''">
          <o:Title><xsl:value-of select="normalize-space($meta-root/office:meta/dc:title)"/></o:Title>
        </xsl:if>
      </o:DocumentProperties>
      <w:fonts>
        <w:defaultFonts w:ascii="Liberation Serif" w:fareast="Liberation Serif" w:h-ansi="Liberation Serif" w:cs="Liberation Serif"/>
      </w:fonts>
      <xsl:if test="$top-lists">
        <w:lists>
          <xsl:for-each select="$top-lists">
            <xsl:call-template name="list-definition">
              <xsl:with-param name="id" select="position()"/>
            </xsl:call-template>
          </xsl:for-each>
          <xsl:for-each select="$top-lists">
            <w:list w:ilfo="{position()}"><w:ilst w:val="{position()}"/></w:list>
          </xsl:for-each>
        </w:lists>
      </xsl:if>
      <xsl:call-template name="w-styles"/>
      <w:body>
        <xsl:apply-templates select="$content/office:body/office:text/*" mode="w-block"/>
        <w:sectPr>
          <w:pgSz w:w="12240" w:h="15840"/>
          <w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>
        </w:sectPr>
      </w:body>
    </w:wordDocument>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- Styles and list definitions                                          -->
  <!-- ================================================================== -->

  <xsl:template name="w-styles">
    <xsl:variable name="default-size">
      <xsl:call-template name="half-points">
        <xsl:with-param name="v" select="($styles-root | $content)/office:styles/style:default-style[@style:family = 'paragraph']/style:text-properties/@fo:font-size"/>
      </xsl:call-template>
    </xsl:variable>
    <w:styles>
      <w:style w:type="paragraph" w:default="on" w:styleId="Normal">
        <w:name w:val="Normal"/>
        <w:rPr>
          <w:sz>
            <xsl:attribute name="w:val">
              <xsl:choose>
                <xsl:when test="$default-size != ''"><xsl:value-of select="$default-size"/></xsl:when>
                <xsl:otherwise>24</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
          </w:sz>
        </w:rPr>
      </w:style>
      <w:style w:type="character" w:default="on" w:styleId="DefaultParagraphFont">
        <w:name w:val="Default Paragraph Font"/>
      </w:style>
      <xsl:call-template name="heading-style"><xsl:with-param name="level" select="1"/><xsl:with-param name="size" select="32"/></xsl:call-template>
      <xsl:call-template name="heading-style"><xsl:with-param name="level" select="2"/><xsl:with-param name="size" select="28"/></xsl:call-template>
      <xsl:call-template name="heading-style"><xsl:with-param name="level" select="3"/><xsl:with-param name="size" select="26"/></xsl:call-template>
      <xsl:call-template name="heading-style"><xsl:with-param name="level" select="4"/><xsl:with-param name="size" select="24"/></xsl:call-template>
      <xsl:call-template name="heading-style"><xsl:with-param name="level" select="5"/><xsl:with-param name="size" select="22"/></xsl:call-template>
      <xsl:call-template name="heading-style"><xsl:with-param name="level" select="6"/><xsl:with-param name="size" select="22"/></xsl:call-template>
      <w:style w:type="character" w:styleId="Hyperlink">
        <w:name w:val="Hyperlink"/>
        <w:rPr><w:color w:val="000080"/><w:u w:val="single"/></w:rPr>
      </w:style>
      <w:style w:type="table" w:default="on" w:styleId="TableNormal">
        <w:name w:val="Normal Table"/>
        <w:tblPr>
          <w:tblInd w:w="0" w:type="dxa"/>
          <w:tblCellMar>
            <w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/>
            <w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/>
          </w:tblCellMar>
        </w:tblPr>
      </w:style>
    </w:styles>
  </xsl:template>

  <xsl:template name="heading-style">
    <xsl:param name="level"/>
    <xsl:param name="size"/>
    <w:style w:type="paragraph" w:styleId="Heading{$level}">
      <w:name w:val="heading {$level}"/>
      <w:basedOn w:val="Normal"/>
      <w:next w:val="Normal"/>
      <w:pPr>
        <w:keepNext/>
        <w:spacing w:before="240" w:after="60"/>
        <w:outlineLvl w:val="{$level - 1}"/>
      </w:pPr>
      <w:rPr><w:b/><w:sz w:val="{$size}"/></w:rPr>
    </w:style>
  </xsl:template>

  <!-- One list definition per outermost list, its nine levels taken from the
       list's style. -->
  <xsl:template name="list-definition">
    <xsl:param name="id"/>
    <xsl:variable name="name" select="@text:style-name"/>
    <xsl:variable name="part"><xsl:call-template name="part-of"/></xsl:variable>
    <xsl:variable name="list-style" select="(key('auto-list-style', concat($part, '|', $name)) | $named-list-styles[@style:name = $name])[1]"/>
    <w:listDef w:listDefId="{$id}">
      <w:plt w:val="HybridMultilevel"/>
      <xsl:call-template name="list-level"><xsl:with-param name="level" select="1"/><xsl:with-param name="style" select="$list-style"/></xsl:call-template>
    </w:listDef>
  </xsl:template>

  <xsl:template name="list-level">
    <xsl:param name="level"/>
    <xsl:param name="style"/>
    <xsl:variable name="ls" select="$style/*[@text:level = $level][1]"/>
    <xsl:variable name="format" select="string($ls/@style:num-format)"/>
    <w:lvl w:ilvl="{$level - 1}">
      <xsl:choose>
        <xsl:when test="$ls/self::text:list-level-style-number and $format != ''">
          <w:start>
            <xsl:attribute name="w:val">
              <xsl:choose>
                <xsl:when test="number($ls/@text:start-value) &gt;= 0"><xsl:value-of select="floor(number($ls/@text:start-value))"/></xsl:when>
                <xsl:otherwise>1</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
          </w:start>
          <w:nfc>
            <xsl:attribute name="w:val">
              <xsl:choose>
                <xsl:when test="$format = 'I'">1</xsl:when>
                <xsl:when test="$format = 'i'">2</xsl:when>
                <xsl:when test="$format = 'A'">3</xsl:when>
                <xsl:when test="$format = 'a'">4</xsl:when>
                <xsl:otherwise>0</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
          </w:nfc>
          <w:lvlText w:val="{concat($ls/@style:num-prefix, '%', $level, $ls/@style:num-suffix)}"/>
        </xsl:when>
        <xsl:otherwise>
          <w:start w:val="1"/>
          <w:nfc w:val="23"/>
          <w:lvlText>
            <xsl:attribute name="w:val">
              <xsl:choose>
                <xsl:when test="string-length($ls/@text:bullet-char) = 1"><xsl:value-of select="$ls/@text:bullet-char"/></xsl:when>
                <xsl:otherwise>•</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
          </w:lvlText>
        </xsl:otherwise>
      </xsl:choose>
      <w:lvlJc w:val="left"/>
      <w:pPr><w:ind w:left="{360 + 360 * $level}" w:hanging="360"/></w:pPr>
    </w:lvl>
    <xsl:if test="$level &lt; 9">
      <xsl:call-template name="list-level">
        <xsl:with-param name="level" select="$level + 1"/>
        <xsl:with-param name="style" select="$style"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- Blocks                                                               -->
  <!-- ================================================================== -->

  <xsl:template match="*" mode="w-block">
    <xsl:apply-templates select="*" mode="w-block"/>
  </xsl:template>

  <xsl:template match="text:sequence-decls | text:variable-decls | text:user-field-decls | text:tracked-changes
                       | office:forms | text:table-of-content-source | text:alphabetical-index-source
                       | text:illustration-index-source | text:table-index-source | text:bibliography-source
                       | text:index-title-template | text:soft-page-break | table:table-column | table:table-columns
                       | table:table-header-columns | table:table-column-group" mode="w-block"/>

  <xsl:template match="text:p | text:h" mode="w-block">
    <w:p>
      <xsl:call-template name="paragraph-properties"/>
      <xsl:apply-templates select="node()" mode="w-inline"/>
    </w:p>
    <!-- Text boxes anchored in the paragraph follow it. -->
    <xsl:apply-templates select=".//draw:text-box[count(ancestor::*[self::text:p or self::text:h][1] | current()) = 1]/*" mode="w-block"/>
  </xsl:template>

  <xsl:template name="paragraph-properties">
    <xsl:variable name="level" select="number(@text:outline-level)"/>
    <xsl:variable name="style" select="@text:style-name"/>
    <xsl:variable name="align">
      <xsl:call-template name="effective-paragraph-property"><xsl:with-param name="attr" select="'text-align'"/></xsl:call-template>
    </xsl:variable>
    <xsl:variable name="list" select="ancestor::text:list[1]"/>
    <w:pPr>
      <xsl:if test="self::text:h">
        <w:pStyle>
          <xsl:attribute name="w:val">
            <xsl:choose>
              <xsl:when test="$level &gt; 6">Heading6</xsl:when>
              <xsl:when test="$level &gt;= 1"><xsl:value-of select="concat('Heading', floor($level))"/></xsl:when>
              <xsl:otherwise>Heading1</xsl:otherwise>
            </xsl:choose>
          </xsl:attribute>
        </w:pStyle>
      </xsl:if>
      <xsl:if test="$list and not(ancestor::text:list-header) and not(preceding-sibling::*[self::text:p or self::text:h])">
        <xsl:variable name="top" select="ancestor::text:list[last()]"/>
        <w:listPr>
          <w:ilvl w:val="{count(ancestor::text:list) - 1 - (count(ancestor::text:list) &gt; 9) * (count(ancestor::text:list) - 9)}"/>
          <w:ilfo w:val="{count($top/preceding::text:list[not(ancestor::text:list)][ancestor::office:body]) + 1}"/>
        </w:listPr>
      </xsl:if>
      <xsl:if test="$list and (ancestor::text:list-header or preceding-sibling::*[self::text:p or self::text:h])">
        <w:ind w:left="{360 + 360 * count(ancestor::text:list)}"/>
      </xsl:if>
      <xsl:choose>
        <xsl:when test="$align = 'center'"><w:jc w:val="center"/></xsl:when>
        <xsl:when test="$align = 'end' or $align = 'right'"><w:jc w:val="right"/></xsl:when>
        <xsl:when test="$align = 'justify'"><w:jc w:val="both"/></xsl:when>
      </xsl:choose>
    </w:pPr>
  </xsl:template>

  <xsl:template match="text:list | text:list-item | text:list-header | text:section | text:note-body
                       | text:index-body | text:table-of-content | text:alphabetical-index | text:illustration-index
                       | text:table-index | text:bibliography | text:index-title | draw:text-box" mode="w-block">
    <xsl:apply-templates select="*" mode="w-block"/>
  </xsl:template>

  <xsl:template match="draw:frame | draw:a" mode="w-block">
    <xsl:apply-templates select="draw:text-box/* | draw:frame | draw:a" mode="w-block"/>
  </xsl:template>

  <!-- Tables -->
  <xsl:template match="table:table" mode="w-block">
    <xsl:variable name="cols" select=".//table:table-column[count(ancestor::table:table[1] | current()) = 1]"/>
    <w:tbl>
      <w:tblPr>
        <w:tblW w:w="0" w:type="auto"/>
        <w:tblBorders>
          <w:top w:val="single" w:sz="4" w:space="0" w:color="000000"/>
          <w:left w:val="single" w:sz="4" w:space="0" w:color="000000"/>
          <w:bottom w:val="single" w:sz="4" w:space="0" w:color="000000"/>
          <w:right w:val="single" w:sz="4" w:space="0" w:color="000000"/>
          <w:insideH w:val="single" w:sz="4" w:space="0" w:color="000000"/>
          <w:insideV w:val="single" w:sz="4" w:space="0" w:color="000000"/>
        </w:tblBorders>
      </w:tblPr>
      <w:tblGrid>
        <xsl:for-each select="$cols">
          <xsl:variable name="name" select="@table:style-name"/>
          <xsl:variable name="part"><xsl:call-template name="part-of"/></xsl:variable>
          <xsl:variable name="style" select="(key('auto-style', concat($part, '|table-column|', $name)) | $named-styles[@style:family = 'table-column' and @style:name = $name])[1]"/>
          <xsl:variable name="pt"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$style/style:table-column-properties/@style:column-width"/></xsl:call-template></xsl:variable>
          <xsl:variable name="twips">
            <xsl:choose>
              <xsl:when test="number($pt) &gt; 0"><xsl:value-of select="round($pt * 20)"/></xsl:when>
              <xsl:otherwise>1440</xsl:otherwise>
            </xsl:choose>
          </xsl:variable>
          <xsl:variable name="r" select="number(@table:number-columns-repeated)"/>
          <xsl:call-template name="grid-cols">
            <xsl:with-param name="n">
              <xsl:choose>
                <xsl:when test="$r &gt; 64">64</xsl:when>
                <xsl:when test="$r &gt;= 1"><xsl:value-of select="floor($r)"/></xsl:when>
                <xsl:otherwise>1</xsl:otherwise>
              </xsl:choose>
            </xsl:with-param>
            <xsl:with-param name="w" select="$twips"/>
          </xsl:call-template>
        </xsl:for-each>
      </w:tblGrid>
      <xsl:apply-templates select="table:table-header-rows/table:table-row" mode="w-block">
        <xsl:with-param name="header" select="true()"/>
      </xsl:apply-templates>
      <xsl:apply-templates select="table:table-row | table:table-rows/table:table-row | table:table-row-group//table:table-row[count(ancestor::table:table[1] | current()) = 1]" mode="w-block"/>
    </w:tbl>
    <!-- A paragraph keeps two tables in a row apart. -->
    <w:p/>
  </xsl:template>

  <xsl:template name="grid-cols">
    <xsl:param name="n"/>
    <xsl:param name="w"/>
    <xsl:if test="$n &gt;= 1">
      <w:gridCol w:w="{$w}"/>
      <xsl:call-template name="grid-cols">
        <xsl:with-param name="n" select="$n - 1"/>
        <xsl:with-param name="w" select="$w"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template match="table:table-row" mode="w-block">
    <xsl:param name="header" select="false()"/>
    <w:tr>
      <xsl:if test="$header">
        <w:trPr><w:tblHeader/></w:trPr>
      </xsl:if>
      <xsl:apply-templates select="table:table-cell | table:covered-table-cell" mode="w-block">
        <xsl:with-param name="header" select="$header"/>
      </xsl:apply-templates>
    </w:tr>
  </xsl:template>

  <xsl:template match="table:table-cell" mode="w-block">
    <xsl:param name="header" select="false()"/>
    <w:tc>
      <w:tcPr>
        <xsl:if test="number(@table:number-columns-spanned) &gt; 1">
          <w:gridSpan w:val="{floor(number(@table:number-columns-spanned))}"/>
        </xsl:if>
        <xsl:if test="number(@table:number-rows-spanned) &gt; 1">
          <w:vmerge w:val="restart"/>
        </xsl:if>
      </w:tcPr>
      <xsl:apply-templates select="*" mode="w-block"/>
      <xsl:if test="not(.//text:p | .//text:h)"><w:p/></xsl:if>
    </w:tc>
  </xsl:template>

  <!-- A covered cell is either part of a cell spanning columns to its left
       (nothing to write) or the continuation of a cell spanning rows above. -->
  <xsl:template match="table:covered-table-cell" mode="w-block">
    <xsl:variable name="origin" select="preceding-sibling::table:table-cell[1]"/>
    <xsl:variable name="between" select="count(preceding-sibling::table:covered-table-cell) - count($origin/preceding-sibling::table:covered-table-cell)"/>
    <xsl:if test="not($origin) or not(number($origin/@table:number-columns-spanned) &gt; $between)">
      <w:tc>
        <w:tcPr><w:vmerge/></w:tcPr>
        <w:p/>
      </w:tc>
    </xsl:if>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- Runs                                                                 -->
  <!-- ================================================================== -->

  <xsl:template match="*" mode="w-inline">
    <xsl:apply-templates select="node()" mode="w-inline"/>
  </xsl:template>

  <!-- A picture is not embedded: its description stands in its place. -->
  <xsl:template match="draw:frame[draw:image]" mode="w-inline" priority="1">
    <xsl:variable name="alt" select="normalize-space((svg:title | svg:desc)[1])"/>
    <xsl:if test="$alt != ''">
      <w:r><w:rPr><w:i/></w:rPr><w:t><xsl:value-of select="concat('[', $alt, ']')"/></w:t></w:r>
    </xsl:if>
  </xsl:template>

  <xsl:template match="text:note-citation | draw:frame | draw:custom-shape | draw:rect | draw:ellipse | draw:g
                       | office:annotation | text:bookmark-end | text:soft-page-break | svg:title | svg:desc
                       | text:tracked-changes | text:change | text:change-start | text:change-end" mode="w-inline"/>

  <xsl:template match="text()" mode="w-inline">
    <xsl:variable name="t" select="translate(., '&#9;&#10;&#13;', '   ')"/>
    <xsl:variable name="n" select="normalize-space($t)"/>
    <xsl:variable name="value">
      <xsl:if test="starts-with($t, ' ') and (preceding-sibling::node() or ancestor::text:span or ancestor::text:a)"><xsl:text> </xsl:text></xsl:if>
      <xsl:value-of select="$n"/>
      <xsl:if test="$n != '' and substring($t, string-length($t)) = ' '"><xsl:text> </xsl:text></xsl:if>
    </xsl:variable>
    <xsl:if test="$value != ''">
      <xsl:call-template name="run">
        <xsl:with-param name="text" select="$value"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template match="text:s" mode="w-inline">
    <xsl:variable name="c" select="number(@text:c)"/>
    <xsl:call-template name="run">
      <xsl:with-param name="text">
        <xsl:choose>
          <xsl:when test="$c &gt; string-length($spaces)"><xsl:value-of select="$spaces"/></xsl:when>
          <xsl:when test="$c &gt;= 1"><xsl:value-of select="substring($spaces, 1, floor($c))"/></xsl:when>
          <xsl:otherwise><xsl:text> </xsl:text></xsl:otherwise>
        </xsl:choose>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="text:tab" mode="w-inline">
    <w:r><w:tab/></w:r>
  </xsl:template>

  <xsl:template match="text:line-break" mode="w-inline">
    <w:r><w:br/></w:r>
  </xsl:template>

  <xsl:template match="text:number" mode="w-inline">
    <xsl:if test="not(ancestor::text:list-item)">
      <xsl:call-template name="run"><xsl:with-param name="text" select="concat(., ' ')"/></xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template match="text:a" mode="w-inline">
    <xsl:variable name="href">
      <xsl:call-template name="safe-href"><xsl:with-param name="href" select="@xlink:href"/></xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$href != '' and not(starts-with($href, '#')) and not(ancestor::text:a)">
        <w:hlink w:dest="{$href}">
          <xsl:apply-templates select="node()" mode="w-inline"/>
        </w:hlink>
      </xsl:when>
      <xsl:otherwise>
        <xsl:apply-templates select="node()" mode="w-inline"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="text:note" mode="w-inline">
    <w:r>
      <w:rPr><w:vertAlign w:val="superscript"/></w:rPr>
      <xsl:element name="{substring('w:footnotew:endnote', 1 + 10 * number(@text:note-class = 'endnote'), 10 - number(@text:note-class = 'endnote'))}">
        <xsl:apply-templates select="text:note-body/*" mode="w-block"/>
        <xsl:if test="not(text:note-body/*)"><w:p/></xsl:if>
      </xsl:element>
    </w:r>
  </xsl:template>

  <!-- One run: the text with the formatting that applies to it. -->
  <xsl:template name="run">
    <xsl:param name="text"/>
    <w:r>
      <w:rPr><xsl:call-template name="run-properties"/></w:rPr>
      <w:t><xsl:value-of select="$text"/></w:t>
    </w:r>
  </xsl:template>

  <xsl:template name="run-properties">
    <xsl:variable name="font-name"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'font-name'"/><xsl:with-param name="ns" select="$style-ns"/></xsl:call-template></xsl:variable>
    <xsl:variable name="weight"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'font-weight'"/></xsl:call-template></xsl:variable>
    <xsl:variable name="italic"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'font-style'"/></xsl:call-template></xsl:variable>
    <xsl:variable name="underline"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'text-underline-style'"/><xsl:with-param name="ns" select="$style-ns"/></xsl:call-template></xsl:variable>
    <xsl:variable name="underline-type"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'text-underline-type'"/><xsl:with-param name="ns" select="$style-ns"/></xsl:call-template></xsl:variable>
    <xsl:variable name="strike"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'text-line-through-style'"/><xsl:with-param name="ns" select="$style-ns"/></xsl:call-template></xsl:variable>
    <xsl:variable name="color"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'color'"/></xsl:call-template></xsl:variable>
    <xsl:variable name="background"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'background-color'"/></xsl:call-template></xsl:variable>
    <xsl:variable name="size"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'font-size'"/></xsl:call-template></xsl:variable>
    <xsl:variable name="position"><xsl:call-template name="effective-text-property"><xsl:with-param name="attr" select="'text-position'"/><xsl:with-param name="ns" select="$style-ns"/></xsl:call-template></xsl:variable>
    <xsl:variable name="in-link" select="ancestor::text:a[@xlink:href]"/>
    <xsl:if test="$in-link"><w:rStyle w:val="Hyperlink"/></xsl:if>
    <xsl:if test="$font-name != ''">
      <xsl:variable name="declared" select="$font-faces[@style:name = $font-name][1]/@svg:font-family"/>
      <xsl:variable name="family">
        <xsl:choose>
          <xsl:when test="$declared"><xsl:value-of select="normalize-space(translate($declared, $css-string-bad, ''))"/></xsl:when>
          <xsl:otherwise><xsl:value-of select="normalize-space(translate($font-name, $css-string-bad, ''))"/></xsl:otherwise>
        </xsl:choose>
      </xsl:variable>
      <xsl:if test="$family != ''">
        <w:rFonts w:ascii="{$family}" w:h-ansi="{$family}" w:cs="{$family}"/>
      </xsl:if>
    </xsl:if>
    <xsl:if test="$weight = 'bold' or number($weight) &gt;= 600"><w:b/></xsl:if>
    <xsl:if test="$italic = 'italic' or $italic = 'oblique'"><w:i/></xsl:if>
    <xsl:if test="$strike != '' and $strike != 'none'"><w:strike/></xsl:if>
    <xsl:variable name="c"><xsl:call-template name="css-color"><xsl:with-param name="v" select="$color"/></xsl:call-template></xsl:variable>
    <xsl:if test="string-length($c) = 7"><w:color w:val="{translate(substring($c, 2), 'abcdef', 'ABCDEF')}"/></xsl:if>
    <xsl:variable name="hp"><xsl:call-template name="half-points"><xsl:with-param name="v" select="$size"/></xsl:call-template></xsl:variable>
    <xsl:if test="$hp != ''"><w:sz w:val="{$hp}"/><w:sz-cs w:val="{$hp}"/></xsl:if>
    <xsl:if test="$underline != '' and $underline != 'none'">
      <w:u>
        <xsl:attribute name="w:val">
          <xsl:choose>
            <xsl:when test="$underline-type = 'double'">double</xsl:when>
            <xsl:when test="$underline = 'dotted'">dotted</xsl:when>
            <xsl:when test="$underline = 'dash' or $underline = 'long-dash'">dash</xsl:when>
            <xsl:when test="$underline = 'wave'">wave</xsl:when>
            <xsl:otherwise>single</xsl:otherwise>
          </xsl:choose>
        </xsl:attribute>
      </w:u>
    </xsl:if>
    <xsl:variable name="bg"><xsl:call-template name="css-color"><xsl:with-param name="v" select="$background"/></xsl:call-template></xsl:variable>
    <xsl:if test="string-length($bg) = 7">
      <w:shd w:val="clear" w:color="auto" w:fill="{translate(substring($bg, 2), 'abcdef', 'ABCDEF')}"/>
    </xsl:if>
    <xsl:variable name="first" select="substring-before(concat(normalize-space($position), ' '), ' ')"/>
    <xsl:choose>
      <xsl:when test="$first = 'super' or number(translate($first, '%', '')) &gt; 0"><w:vertAlign w:val="superscript"/></xsl:when>
      <xsl:when test="$first = 'sub' or number(translate($first, '%', '')) &lt; 0"><w:vertAlign w:val="subscript"/></xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- A point size as half points, or nothing (relative sizes are left to
       the paragraph). -->
  <xsl:template name="half-points">
    <xsl:param name="v"/>
    <xsl:variable name="pt"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$v"/></xsl:call-template></xsl:variable>
    <xsl:if test="number($pt) &gt; 0 and number($pt) &lt; 1000">
      <xsl:value-of select="round($pt * 2)"/>
    </xsl:if>
  </xsl:template>

  <!-- A text property for the node in context: the nearest span or link that
       sets it, else the paragraph's style, each looked up along its parents. -->
  <xsl:template name="effective-text-property">
    <xsl:param name="attr"/>
    <xsl:param name="ns" select="$fo-ns"/>
    <xsl:param name="holders" select="ancestor::*[self::text:span or self::text:a or self::text:p or self::text:h][@text:style-name]"/>
    <xsl:param name="i" select="count($holders)"/>
    <xsl:if test="$i &gt;= 1">
      <xsl:variable name="holder" select="$holders[$i]"/>
      <xsl:variable name="family" select="substring('paragraphtext', 1 + 9 * number(boolean($holder/self::text:span or $holder/self::text:a)), 9 - 5 * number(boolean($holder/self::text:span or $holder/self::text:a)))"/>
      <xsl:variable name="value">
        <xsl:call-template name="style-property">
          <xsl:with-param name="node" select="$holder"/>
          <xsl:with-param name="family" select="$family"/>
          <xsl:with-param name="props" select="'text-properties'"/>
          <xsl:with-param name="attr" select="$attr"/>
          <xsl:with-param name="ns" select="$ns"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:choose>
        <xsl:when test="$value != ''"><xsl:value-of select="$value"/></xsl:when>
        <xsl:otherwise>
          <xsl:call-template name="effective-text-property">
            <xsl:with-param name="attr" select="$attr"/>
            <xsl:with-param name="ns" select="$ns"/>
            <xsl:with-param name="holders" select="$holders"/>
            <xsl:with-param name="i" select="$i - 1"/>
          </xsl:call-template>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <xsl:template name="effective-paragraph-property">
    <xsl:param name="attr"/>
    <xsl:call-template name="style-property">
      <xsl:with-param name="node" select="."/>
      <xsl:with-param name="family" select="'paragraph'"/>
      <xsl:with-param name="props" select="'paragraph-properties'"/>
      <xsl:with-param name="attr" select="$attr"/>
      <xsl:with-param name="ns" select="$fo-ns"/>
    </xsl:call-template>
  </xsl:template>

  <!-- A property of the style that $node names, along the style's parents. -->
  <xsl:template name="style-property">
    <xsl:param name="node"/>
    <xsl:param name="family"/>
    <xsl:param name="props"/>
    <xsl:param name="attr"/>
    <xsl:param name="ns"/>
    <xsl:variable name="name" select="$node/@text:style-name"/>
    <xsl:variable name="part"><xsl:call-template name="part-of"><xsl:with-param name="node" select="$node"/></xsl:call-template></xsl:variable>
    <xsl:for-each select="$node">
      <xsl:for-each select="(key('auto-style', concat($part, '|', $family, '|', $name)) | $named-styles[@style:family = $family and @style:name = $name])[1]">
        <xsl:call-template name="chain-value">
          <xsl:with-param name="props" select="$props"/>
          <xsl:with-param name="attr" select="$attr"/>
          <xsl:with-param name="ns" select="$ns"/>
        </xsl:call-template>
      </xsl:for-each>
    </xsl:for-each>
  </xsl:template>

</xsl:stylesheet>
