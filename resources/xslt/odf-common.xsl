<?xml version="1.0" encoding="UTF-8"?>
<!--
  Shared part of the OpenDocument to HTML sheets: style-to-CSS translation and
  the rendering of text, lists, tables, frames, pictures, notes, spreadsheets and
  slides. Included by opendoc2xhtml.xsl and all-in-one.xsl, which define:
    $content       the office:document-content (or office:document) element
    $styles-root   the office:document-styles (or office:document) element, may be empty
    $meta-root     the office:document-meta (or office:document) element, may be empty
    $scaled        true when lengths are drawn relative to the slide width (presentations)
    $css-external  true when the named styles live in the separate CSS file

  The input is untrusted. Nothing here loads a document from a string taken from
  the input, every attribute value that reaches CSS is validated or stripped to a
  safe character set, link targets are restricted to a few harmless schemes, and
  pictures are shown only from the package's own Pictures folder.
-->
<!--
  The class of an element's style (see the style-class template), written out
  for the elements drawn most often, where a template call per element costs
  more than the rest of the element's drawing; the class a rule of css-rules
  names (style-code and rule-class, with $origin and $code in scope); and the
  key under which copies of a cell style share one rule.
-->
<!DOCTYPE xsl:stylesheet [
  <!ENTITY cell-rule-key "concat(local-name(../../..), '|', ../@style:parent-style-name, '|', @fo:margin, '|', @fo:margin-top, '|', @fo:margin-bottom, '|', @fo:margin-left, '|', @fo:margin-right, '|', @fo:padding, '|', @fo:padding-top, '|', @fo:padding-bottom, '|', @fo:padding-left, '|', @fo:padding-right, '|', @fo:border, '|', @fo:border-top, '|', @fo:border-bottom, '|', @fo:border-left, '|', @fo:border-right, '|', @fo:background-color, '|', @style:vertical-align, '|', @fo:wrap-option)">
  <!ENTITY style-code "substring-before(substring-after($family-codes, concat('|', @style:family, '=')), '|')">
  <!ENTITY rule-class "concat($origin, $code, substring('x', 1, number($code = '')), '-', translate(@style:name, $ident-bad, $ident-bad-to))">
  <!ENTITY in-styles-part "(not(/office:document-content or /office:document) and ancestor::office:document-styles)">
  <!ENTITY paragraph-class "concat(substring('nam', 1 + (key('content-auto-style', concat('paragraph|', @text:style-name)) and not(&in-styles-part;)) + 2 * (&in-styles-part; and key('styles-auto-style', concat('paragraph|', @text:style-name))), 1), 'p-', translate(@text:style-name, $ident-bad, $ident-bad-to))">
  <!ENTITY text-class "concat(substring('nam', 1 + (key('content-auto-style', concat('text|', @text:style-name)) and not(&in-styles-part;)) + 2 * (&in-styles-part; and key('styles-auto-style', concat('text|', @text:style-name))), 1), 't-', translate(@text:style-name, $ident-bad, $ident-bad-to))">
  <!ENTITY cell-class "concat(substring('nam', 1 + (key('content-auto-style', concat('table-cell|', @table:style-name)) and not(&in-styles-part;)) + 2 * (&in-styles-part; and key('styles-auto-style', concat('table-cell|', @table:style-name))), 1), 'td-', translate(@table:style-name, $ident-bad, $ident-bad-to))">
  <!ENTITY row-class "concat(substring('nam', 1 + (key('content-auto-style', concat('table-row|', @table:style-name)) and not(&in-styles-part;)) + 2 * (&in-styles-part; and key('styles-auto-style', concat('table-row|', @table:style-name))), 1), 'tr-', translate(@table:style-name, $ident-bad, $ident-bad-to))">
]>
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
  xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
  xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
  xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0"
  xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0"
  xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0"
  xmlns:loext="urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0"
  xmlns:flat="urn:x-lantrel:flat:1"
  exclude-result-prefixes="office style text table draw fo xlink dc meta number presentation svg chart form script loext flat">

  <!-- Element-only containers: their whitespace text nodes carry no meaning. -->
  <xsl:strip-space elements="office:* table:* draw:* style:* presentation:* text:list text:list-item text:list-header text:section text:note text:note-body text:index-body text:table-of-content text:illustration-index text:table-index text:object-index text:user-index text:alphabetical-index text:bibliography flat:*"/>

  <!-- Caps that keep a hostile or sparse spreadsheet from exploding. -->
  <xsl:variable name="max-empty-run" select="10"/>
  <xsl:variable name="max-row-repeat" select="1000"/>
  <xsl:variable name="max-columns" select="1024"/>
  <!-- Cells drawn at most for one repeated row. -->
  <xsl:variable name="max-repeat-cells" select="100000"/>

  <xsl:variable name="lower" select="'abcdefghijklmnopqrstuvwxyz'"/>
  <xsl:variable name="upper" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZ'"/>
  <!-- ASCII characters that may not appear in a class name; other characters pass. -->
  <xsl:variable name="ident-bad" select="concat(' !&quot;#$%&amp;()*+,./:;&lt;=&gt;?@[\]^`{|}~', &quot;'&quot;, '&#9;&#10;&#13;')"/>
  <xsl:variable name="ident-bad-to" select="'__________________________________________'"/>
  <!-- Characters removed from anything written inside a quoted CSS string. -->
  <xsl:variable name="css-string-bad" select="concat('&quot;\;{}&lt;&gt;&amp;&#9;&#10;&#13;@`', &quot;'&quot;)"/>
  <xsl:variable name="spaces" select="'                                                                                                                                '"/>

  <!-- Automatic styles by family and name, per document part, so that
       content.xml and styles.xml may use the same names for different
       styles: those of the content (or of a document that is one file) and
       those of styles.xml. -->
  <xsl:key name="content-auto-style" match="office:document-content/office:automatic-styles/style:style | office:document/office:automatic-styles/style:style"
    use="concat(@style:family, '|', @style:name)"/>
  <xsl:key name="styles-auto-style" match="office:document-styles/office:automatic-styles/style:style"
    use="concat(@style:family, '|', @style:name)"/>
  <xsl:key name="auto-list-style" match="office:automatic-styles/text:list-style"
    use="concat(local-name(../..), '|', @style:name)"/>

  <!-- Named styles by family and name, looked up in the document of the
       context node: $style-roots holds the root of each part that may hold
       them (styles.xml, or a document that is one file). -->
  <xsl:key name="named-style" match="office:styles/style:style" use="concat(@style:family, '|', @style:name)"/>
  <!-- Automatic cell styles that hold only cell properties, by what their
       rule is made of: the part, the parent style and every property the
       cell rule reads. Documents give each cell a style of its own, and most
       are copies of a few, which then share one rule. (Values holding "|"
       could run together and let two different styles share a rule; such
       values are no valid lengths, borders or colours, so that can only
       mix up the look of a made-up document.) -->
  <xsl:key name="cell-rule" match="office:automatic-styles/style:style[@style:family = 'table-cell'][count(*) = 1]/style:table-cell-properties"
    use="&cell-rule-key;"/>
  <!-- Styles by the part and list that hold them, their family and their parent style. -->
  <xsl:key name="style-by-parent" match="style:style[@style:parent-style-name]"
    use="concat(local-name(../..), '|', local-name(..), '|', @style:family, '|', @style:parent-style-name)"/>
  <xsl:variable name="style-roots" select="$styles-root | $content"/>

  <xsl:variable name="named-styles" select="($styles-root | $content)/office:styles/style:style"/>
  <xsl:variable name="named-list-styles" select="($styles-root | $content)/office:styles/text:list-style"/>
  <xsl:variable name="font-faces" select="($styles-root | $content)/office:font-face-decls/style:font-face"/>
  <xsl:variable name="fill-images" select="($styles-root | $content)/office:styles/draw:fill-image"/>
  <xsl:variable name="gradients" select="($styles-root | $content)/office:styles/draw:gradient"/>

  <!-- ================================================================== -->
  <!-- Small helpers                                                        -->
  <!-- ================================================================== -->

  <!-- The document part (content or styles) an element belongs to. -->
  <xsl:template name="part-of">
    <xsl:param name="node" select="."/>
    <xsl:value-of select="concat(substring('document-styles', 1, 15 * number(boolean($node/ancestor::office:document-styles))),
                          substring('document-content', 1, 16 * number(boolean($node/ancestor::office:document-content))),
                          substring('document', 1, 8 * number(boolean($node/ancestor::office:document))))"/>
  </xsl:template>

  <!-- A class name for a style: origin letter (a = automatic style of the
       content, m = automatic style of styles.xml, n = named style), a family
       code ("x" for a family not listed), "-", and the name with unsafe
       characters replaced. Written by css-rules for each rule, and by
       style-class and the *-class entities for the elements. -->
  <xsl:variable name="family-codes" select="'|paragraph=p|text=t|table=tb|table-column=tc|table-row=tr|table-cell=td|graphic=g|presentation=pr|drawing-page=dp|section=s|'"/>

  <!-- The class of the style named $name (family $family) as used by the
       element in context: the automatic style of the element's part when
       there is one ("a" in the content, "m" in styles.xml), else the named
       style ("n"). One expression, as it runs for most elements drawn: the
       part matters only when an automatic style of that name exists, and is
       styles.xml when the document is styles.xml read on its own, or when
       the parts are joined under one root and the element sits in the
       styles part. -->
  <xsl:template name="style-class">
    <xsl:param name="family"/>
    <xsl:param name="name"/>
    <xsl:variable name="code" select="substring-before(substring-after($family-codes, concat('|', $family, '=')), '|')"/>
    <xsl:value-of select="substring(concat(
        substring('nam', 1 + (key('content-auto-style', concat($family, '|', $name)) and (/office:document-content or /office:document or not(ancestor::office:document-styles)))
                         + 2 * (not(/office:document-content or /office:document) and ancestor::office:document-styles and key('styles-auto-style', concat($family, '|', $name))), 1),
        $code, substring('x', 1, number($code = '')), '-', translate($name, $ident-bad, $ident-bad-to)),
      1, (1 div 0) * boolean(string($name)))"/>
  </xsl:template>

  <!-- Writes a class attribute from a list of words, skipping empty words. -->
  <xsl:template name="class-attr">
    <xsl:param name="value"/>
    <xsl:if test="normalize-space($value) != ''">
      <xsl:attribute name="class"><xsl:value-of select="normalize-space($value)"/></xsl:attribute>
    </xsl:if>
  </xsl:template>

  <!-- A length in points (number), or NaN. -->
  <xsl:template name="to-pt">
    <xsl:param name="v"/>
    <xsl:variable name="s" select="normalize-space($v)"/>
    <xsl:variable name="num" select="translate($s, 'abcdefghijklmnopqrstuvwxyz%', '')"/>
    <xsl:variable name="unit" select="substring($s, string-length($num) + 1)"/>
    <xsl:variable name="n" select="number($num)"/>
    <xsl:choose>
      <xsl:when test="concat($num, $unit) != $s">NaN</xsl:when>
      <xsl:when test="$unit = 'pt'"><xsl:value-of select="$n"/></xsl:when>
      <xsl:when test="$unit = 'cm'"><xsl:value-of select="$n * 28.346457"/></xsl:when>
      <xsl:when test="$unit = 'mm'"><xsl:value-of select="$n * 2.8346457"/></xsl:when>
      <xsl:when test="$unit = 'in'"><xsl:value-of select="$n * 72"/></xsl:when>
      <xsl:when test="$unit = 'pc'"><xsl:value-of select="$n * 12"/></xsl:when>
      <xsl:when test="$unit = 'px'"><xsl:value-of select="$n * 0.75"/></xsl:when>
      <xsl:otherwise>NaN</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A CSS length from an ODF length, or nothing when the value is not one.
       On slides absolute lengths become multiples of the slide unit. A
       declaration is written as $name (ending in ":"), the length and $end.
       The unit is what follows the number; a bare number is a length only
       when it is zero. These templates run for every property of every
       style, so they keep to few variables and function calls. -->
  <xsl:template name="css-length">
    <xsl:param name="v"/>
    <xsl:param name="name" select="''"/>
    <xsl:param name="end" select="''"/>
    <xsl:param name="allow-percent" select="true()"/>
    <xsl:variable name="s" select="normalize-space($v)"/>
    <xsl:variable name="unit" select="translate($s, '0123456789.- ', '')"/>
    <xsl:variable name="n" select="number(substring($s, 1, string-length($s) - string-length($unit)))"/>
    <xsl:choose>
      <xsl:when test="not($n = $n)"/>
      <xsl:when test="string-length($unit) = 2 and contains('|cm|mm|in|pt|pc|px|', concat('|', $unit, '|'))">
        <xsl:choose>
          <xsl:when test="$scaled">
            <xsl:variable name="pt">
              <xsl:call-template name="to-pt"><xsl:with-param name="v" select="$s"/></xsl:call-template>
            </xsl:variable>
            <xsl:value-of select="concat($name, 'calc(var(--u)*', format-number($pt, '0.###'), ')', $end)"/>
          </xsl:when>
          <xsl:otherwise><xsl:value-of select="concat($name, format-number($n, '0.####'), $unit, $end)"/></xsl:otherwise>
        </xsl:choose>
      </xsl:when>
      <xsl:when test="$unit = '%'">
        <xsl:if test="$allow-percent"><xsl:value-of select="concat($name, format-number($n, '0.####'), '%', $end)"/></xsl:if>
      </xsl:when>
      <xsl:when test="$unit = 'em'"><xsl:value-of select="concat($name, format-number($n, '0.####'), 'em', $end)"/></xsl:when>
      <xsl:when test="$unit = '' and $n = 0"><xsl:value-of select="concat($name, '0', $end)"/></xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- A CSS colour from #rgb / #rrggbb or 'transparent', or nothing; written
       between $name and $end. -->
  <xsl:template name="css-color">
    <xsl:param name="v"/>
    <xsl:param name="name" select="''"/>
    <xsl:param name="end" select="''"/>
    <xsl:variable name="s" select="normalize-space($v)"/>
    <xsl:if test="$s = 'transparent' or ((string-length($s) = 7 or string-length($s) = 4) and starts-with($s, '#')
                  and translate(substring($s, 2), '0123456789abcdefABCDEF', '') = '')">
      <xsl:value-of select="concat($name, $s, $end)"/>
    </xsl:if>
  </xsl:template>

  <!-- One declaration "name:value;" when the value is not empty. -->
  <xsl:template name="decl">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <xsl:if test="string($value) != ''">
      <xsl:value-of select="concat($name, ':', $value, ';')"/>
    </xsl:if>
  </xsl:template>

  <!-- Declarations for the attributes in context, named like the CSS
       properties they set (or as $name says). Applied to attributes that may
       be absent, so that nothing is done for a missing one. -->
  <xsl:template match="@*" mode="decl">
    <xsl:param name="name" select="local-name()"/>
    <xsl:call-template name="css-length">
      <xsl:with-param name="v" select="."/><xsl:with-param name="name" select="concat($name, ':')"/><xsl:with-param name="end" select="';'"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="@fo:color | @fo:background-color" mode="decl">
    <xsl:call-template name="css-color">
      <xsl:with-param name="v" select="."/><xsl:with-param name="name" select="concat(local-name(), ':')"/><xsl:with-param name="end" select="';'"/>
    </xsl:call-template>
  </xsl:template>

  <!-- A border such as "0.06pt solid #000000" or "none". The usual width (a
       number and a unit of two letters, off the slides) is converted here;
       others go through css-length. The colour is kept when it is one. -->
  <xsl:template match="@fo:border | @fo:border-top | @fo:border-bottom | @fo:border-left | @fo:border-right" mode="decl">
    <xsl:variable name="s" select="normalize-space(.)"/>
    <xsl:variable name="rest" select="substring-after($s, ' ')"/>
    <xsl:variable name="st" select="substring-before(concat($rest, ' '), ' ')"/>
    <xsl:variable name="w" select="substring-before($s, ' ')"/>
    <xsl:variable name="unit" select="translate($w, '0123456789.-', '')"/>
    <xsl:variable name="n" select="number(substring($w, 1, string-length($w) - 2))"/>
    <xsl:variable name="c" select="substring-after($rest, ' ')"/>
    <xsl:variable name="color" select="substring(concat(' ', $c), 1, 99 * ($c = 'transparent' or ((string-length($c) = 7 or string-length($c) = 4)
                                         and starts-with($c, '#') and translate(substring($c, 2), '0123456789abcdefABCDEF', '') = '')))"/>
    <xsl:choose>
      <xsl:when test="$s = 'none' or $s = 'hidden'"><xsl:value-of select="concat(local-name(), ':none;')"/></xsl:when>
      <xsl:when test="$st = '' or not(contains(' solid double dotted dashed groove ridge inset outset ', concat(' ', $st, ' ')))"/>
      <xsl:when test="$n = $n and not($scaled) and string-length($unit) = 2 and contains('|cm|mm|in|pt|pc|px|em|', concat('|', $unit, '|'))">
        <xsl:value-of select="concat(local-name(), ':', format-number($n, '0.####'), $unit, ' ', $st, $color, ';')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="width">
          <xsl:call-template name="css-length">
            <xsl:with-param name="v" select="$w"/>
            <xsl:with-param name="allow-percent" select="false()"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="$width != ''">
          <xsl:value-of select="concat(local-name(), ':', $width, ' ', $st, $color, ';')"/>
        </xsl:if>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A font family list for a font declared as style:font-name. -->
  <xsl:template name="font-family">
    <xsl:param name="name"/>
    <xsl:variable name="face" select="$font-faces[@style:name = $name][1]"/>
    <xsl:variable name="family">
      <xsl:choose>
        <xsl:when test="$face/@svg:font-family"><xsl:value-of select="$face/@svg:font-family"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$name"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:call-template name="font-list">
      <xsl:with-param name="family" select="$family"/>
      <xsl:with-param name="generic" select="$face/@style:font-family-generic"/>
      <xsl:with-param name="pitch" select="$face/@style:font-pitch"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template name="font-list">
    <xsl:param name="family"/>
    <xsl:param name="generic"/>
    <xsl:param name="pitch"/>
    <xsl:variable name="clean" select="normalize-space(translate($family, $css-string-bad, ''))"/>
    <xsl:if test="$clean != ''">
      <xsl:value-of select="concat(&quot;'&quot;, $clean, &quot;'&quot;)"/>
      <xsl:choose>
        <xsl:when test="$generic = 'roman'">,serif</xsl:when>
        <xsl:when test="$generic = 'swiss'">,sans-serif</xsl:when>
        <xsl:when test="$generic = 'modern' or $pitch = 'fixed'">,monospace</xsl:when>
        <xsl:when test="$generic = 'script'">,cursive</xsl:when>
        <xsl:when test="$generic = 'decorative'">,fantasy</xsl:when>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <!-- A picture path inside the package, or nothing: only Pictures/ entries
       with plain file-name characters qualify. -->
  <xsl:template name="picture-path">
    <xsl:param name="href"/>
    <xsl:variable name="h">
      <xsl:choose>
        <xsl:when test="starts-with($href, './')"><xsl:value-of select="substring($href, 3)"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$href"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="starts-with($h, 'Pictures/') and not(contains($h, '..')) and not(contains($h, '//'))
                  and translate($h, 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-', '') = ''
                  and string-length($h) &gt; 9">
      <xsl:value-of select="$h"/>
    </xsl:if>
  </xsl:template>

  <!-- A link target that is safe to follow from the viewer, or nothing. -->
  <xsl:template name="safe-href">
    <xsl:param name="href"/>
    <xsl:variable name="h" select="normalize-space($href)"/>
    <xsl:variable name="l" select="translate($h, $upper, $lower)"/>
    <xsl:choose>
      <xsl:when test="starts-with($l, 'http://') or starts-with($l, 'https://') or starts-with($l, 'mailto:')
                      or starts-with($l, 'ftp://') or starts-with($l, 'tel:')">
        <xsl:value-of select="$h"/>
      </xsl:when>
      <xsl:when test="starts-with($h, '#') and string-length($h) &gt; 1">
        <!-- Internal targets such as "#name|outline" point at a bookmark id. -->
        <xsl:text>#</xsl:text>
        <xsl:call-template name="anchor-id">
          <xsl:with-param name="name">
            <xsl:choose>
              <xsl:when test="contains($h, '|')"><xsl:value-of select="substring-before(substring($h, 2), '|')"/></xsl:when>
              <xsl:otherwise><xsl:value-of select="substring($h, 2)"/></xsl:otherwise>
            </xsl:choose>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- The id given to a bookmark or link target of the document. -->
  <xsl:template name="anchor-id">
    <xsl:param name="name"/>
    <xsl:value-of select="concat('bm-', translate($name, $ident-bad, $ident-bad-to))"/>
  </xsl:template>

  <!-- Runs the template "repeat-body" $n times, halving the work at each step
       so that the recursion stays shallow. -->
  <xsl:template name="repeat-row">
    <xsl:param name="n"/>
    <xsl:param name="maxcol"/>
    <xsl:choose>
      <xsl:when test="not($n &gt;= 1)"/>
      <xsl:when test="$n = 1">
        <xsl:call-template name="sheet-row-once"><xsl:with-param name="maxcol" select="$maxcol"/></xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="half" select="floor($n div 2)"/>
        <xsl:call-template name="repeat-row">
          <xsl:with-param name="n" select="$half"/>
          <xsl:with-param name="maxcol" select="$maxcol"/>
        </xsl:call-template>
        <xsl:call-template name="repeat-row">
          <xsl:with-param name="n" select="$n - $half"/>
          <xsl:with-param name="maxcol" select="$maxcol"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="repeat-cell">
    <xsl:param name="n"/>
    <xsl:param name="header" select="false()"/>
    <xsl:param name="sheet" select="false()"/>
    <xsl:choose>
      <xsl:when test="not($n &gt;= 1)"/>
      <xsl:when test="$n = 1">
        <xsl:call-template name="cell-once"><xsl:with-param name="header" select="$header"/><xsl:with-param name="sheet" select="$sheet"/></xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="half" select="floor($n div 2)"/>
        <xsl:call-template name="repeat-cell">
          <xsl:with-param name="n" select="$half"/>
          <xsl:with-param name="header" select="$header"/><xsl:with-param name="sheet" select="$sheet"/>
        </xsl:call-template>
        <xsl:call-template name="repeat-cell">
          <xsl:with-param name="n" select="$n - $half"/>
          <xsl:with-param name="header" select="$header"/><xsl:with-param name="sheet" select="$sheet"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="repeat-col">
    <xsl:param name="n"/>
    <xsl:param name="class"/>
    <xsl:param name="width"/>
    <xsl:choose>
      <xsl:when test="not($n &gt;= 1)"/>
      <xsl:when test="$n = 1">
        <col>
          <xsl:call-template name="class-attr"><xsl:with-param name="value" select="$class"/></xsl:call-template>
          <xsl:if test="$width != ''"><xsl:attribute name="style"><xsl:value-of select="concat('width:', $width, '%')"/></xsl:attribute></xsl:if>
        </col>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="half" select="floor($n div 2)"/>
        <xsl:call-template name="repeat-col">
          <xsl:with-param name="n" select="$half"/>
          <xsl:with-param name="class" select="$class"/>
          <xsl:with-param name="width" select="$width"/>
        </xsl:call-template>
        <xsl:call-template name="repeat-col">
          <xsl:with-param name="n" select="$n - $half"/>
          <xsl:with-param name="class" select="$class"/>
          <xsl:with-param name="width" select="$width"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- Styles to CSS                                                        -->
  <!-- ================================================================== -->

  <!-- One rule per style in $styles, with origin letter $origin. Properties
       inherited from parent styles are written first, so the style's own
       declarations win. -->
  <xsl:template name="css-rules">
    <xsl:param name="styles"/>
    <xsl:param name="origin"/>
    <!-- What a style inherits is written once per parent style, in one rule
         for all the styles of $styles with that parent, ahead of their own
         rules: those come later, so a style's own declarations still win. -->
    <xsl:for-each select="$styles[@style:parent-style-name][not(@style:family = 'graphic' or @style:family = 'presentation' or @style:family = 'drawing-page')]
                                 [generate-id() = generate-id(key('style-by-parent', concat(local-name(../..), '|', local-name(..), '|', @style:family, '|', @style:parent-style-name))[1])]">
      <xsl:variable name="inherited">
        <xsl:call-template name="inherited-decls"><xsl:with-param name="depth" select="0"/></xsl:call-template>
      </xsl:variable>
      <xsl:if test="string($inherited) != ''">
        <xsl:for-each select="key('style-by-parent', concat(local-name(../..), '|', local-name(..), '|', @style:family, '|', @style:parent-style-name))">
          <xsl:variable name="code" select="&style-code;"/>
          <xsl:value-of select="concat(substring(',', 1, position() - 1), '.', &rule-class;)"/>
        </xsl:for-each>
        <xsl:value-of select="concat('{', $inherited, '}&#10;')"/>
      </xsl:if>
    </xsl:for-each>
    <!-- Copies of one automatic cell style share one rule. -->
    <xsl:variable name="cells" select="$styles[parent::office:automatic-styles][@style:family = 'table-cell'][count(*) = 1]/style:table-cell-properties"/>
    <xsl:for-each select="$cells">
      <xsl:variable name="copies" select="key('cell-rule', &cell-rule-key;)"/>
      <xsl:if test="generate-id() = generate-id($copies[1])">
        <xsl:variable name="decls"><xsl:apply-templates select="." mode="css"/></xsl:variable>
        <xsl:if test="string($decls) != ''">
          <xsl:for-each select="$copies/..">
            <xsl:value-of select="concat(substring(',', 1, position() - 1), '.', $origin, 'td-', translate(@style:name, $ident-bad, $ident-bad-to))"/>
          </xsl:for-each>
          <xsl:value-of select="concat('{', $decls, '}&#10;')"/>
        </xsl:if>
      </xsl:if>
    </xsl:for-each>
    <xsl:for-each select="$styles[not(parent::office:automatic-styles and @style:family = 'table-cell' and count(*) = 1 and style:table-cell-properties)]">
      <xsl:variable name="shape" select="@style:family = 'graphic' or @style:family = 'presentation' or @style:family = 'drawing-page'"/>
      <xsl:variable name="code" select="&style-code;"/>
      <xsl:variable name="class" select="&rule-class;"/>
      <xsl:variable name="decls">
        <xsl:call-template name="style-decls">
          <xsl:with-param name="depth" select="0"/>
          <xsl:with-param name="scope" select="substring('shape-box', 1, 9 * number($shape))"/>
          <xsl:with-param name="inherit" select="$shape"/>
        </xsl:call-template>
        <xsl:if test="$shape">
          <xsl:call-template name="shape-paint"/>
        </xsl:if>
      </xsl:variable>
      <xsl:if test="string($decls) != ''">
        <xsl:value-of select="concat('.', $class, '{', $decls, '}&#10;')"/>
      </xsl:if>
      <!-- Paragraph spacing of a shape's style reaches the paragraphs inside
           it, below the weight of their own styles. -->
      <xsl:if test="$shape">
        <xsl:variable name="inner">
          <xsl:call-template name="style-decls">
            <xsl:with-param name="depth" select="0"/>
            <xsl:with-param name="scope" select="'shape-para'"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="string($inner) != ''">
          <xsl:value-of select="concat(':where(.', $class, ') :where(p,li,.p){', $inner, '}&#10;')"/>
        </xsl:if>
      </xsl:if>
    </xsl:for-each>
  </xsl:template>

  <!-- The declarations of the style in context: with $inherit, first those
       of its parent styles (see inherited-decls). -->
  <xsl:template name="style-decls">
    <xsl:param name="depth"/>
    <xsl:param name="scope" select="''"/>
    <xsl:param name="inherit" select="true()"/>
    <xsl:if test="$inherit">
      <xsl:call-template name="inherited-decls">
        <xsl:with-param name="depth" select="$depth"/>
        <xsl:with-param name="scope" select="$scope"/>
      </xsl:call-template>
    </xsl:if>
    <xsl:choose>
      <xsl:when test="$scope = 'shape-para'">
        <xsl:apply-templates select="style:paragraph-properties" mode="css-shape-para"/>
      </xsl:when>
      <xsl:when test="$scope = 'shape-box'">
        <xsl:apply-templates select="*[not(self::style:paragraph-properties)]" mode="css"/>
        <xsl:apply-templates select="style:paragraph-properties" mode="css-shape-box"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:apply-templates select="*" mode="css"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The declarations the style in context inherits from its parent
       style and that one's parents, farthest first. -->
  <xsl:template name="inherited-decls">
    <xsl:param name="depth"/>
    <xsl:param name="scope" select="''"/>
    <xsl:variable name="parent" select="@style:parent-style-name"/>
    <xsl:if test="$parent and $depth &lt; 12">
      <xsl:variable name="parent-key" select="concat(@style:family, '|', $parent)"/>
      <xsl:for-each select="$style-roots[key('named-style', $parent-key)][1]">
        <xsl:for-each select="key('named-style', $parent-key)[1]">
          <xsl:call-template name="style-decls">
            <xsl:with-param name="depth" select="$depth + 1"/>
            <xsl:with-param name="scope" select="$scope"/>
          </xsl:call-template>
        </xsl:for-each>
      </xsl:for-each>
    </xsl:if>
  </xsl:template>

  <xsl:template match="*" mode="css"/>

  <xsl:template match="style:text-properties" mode="css">
    <xsl:if test="@fo:font-weight = 'bold' or @fo:font-weight = 'normal' or (number(@fo:font-weight) &gt;= 100 and number(@fo:font-weight) &lt;= 900)">
      <xsl:value-of select="concat('font-weight:', @fo:font-weight, ';')"/>
    </xsl:if>
    <xsl:if test="@fo:font-style = 'italic' or @fo:font-style = 'normal' or @fo:font-style = 'oblique'">
      <xsl:value-of select="concat('font-style:', @fo:font-style, ';')"/>
    </xsl:if>
    <xsl:apply-templates select="@fo:color" mode="decl"/>
    <xsl:apply-templates select="@fo:background-color" mode="decl"/>
    <xsl:apply-templates select="@fo:font-size" mode="decl"/>
    <xsl:apply-templates select="@fo:letter-spacing" mode="decl"/>
    <xsl:choose>
      <xsl:when test="@style:font-name">
        <xsl:call-template name="decl">
          <xsl:with-param name="name" select="'font-family'"/>
          <xsl:with-param name="value">
            <xsl:call-template name="font-family"><xsl:with-param name="name" select="@style:font-name"/></xsl:call-template>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="@fo:font-family">
        <xsl:call-template name="decl">
          <xsl:with-param name="name" select="'font-family'"/>
          <xsl:with-param name="value">
            <xsl:call-template name="font-list">
              <xsl:with-param name="family" select="@fo:font-family"/>
              <xsl:with-param name="generic" select="@style:font-family-generic"/>
              <xsl:with-param name="pitch" select="@style:font-pitch"/>
            </xsl:call-template>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:when>
    </xsl:choose>
    <xsl:if test="@fo:font-variant = 'small-caps' or @fo:font-variant = 'normal'">
      <xsl:value-of select="concat('font-variant:', @fo:font-variant, ';')"/>
    </xsl:if>
    <xsl:if test="@fo:text-transform = 'uppercase' or @fo:text-transform = 'lowercase' or @fo:text-transform = 'capitalize' or @fo:text-transform = 'none'">
      <xsl:value-of select="concat('text-transform:', @fo:text-transform, ';')"/>
    </xsl:if>
    <!-- Underline and strike-through share one declaration. -->
    <xsl:variable name="under" select="@style:text-underline-style and @style:text-underline-style != 'none'"/>
    <xsl:variable name="strike" select="@style:text-line-through-style and @style:text-line-through-style != 'none'"/>
    <xsl:choose>
      <xsl:when test="$under and $strike">text-decoration-line:underline line-through;</xsl:when>
      <xsl:when test="$under">text-decoration-line:underline;</xsl:when>
      <xsl:when test="$strike">text-decoration-line:line-through;</xsl:when>
      <xsl:when test="@style:text-underline-style = 'none' or @style:text-line-through-style = 'none'">text-decoration-line:none;</xsl:when>
    </xsl:choose>
    <xsl:if test="$under">
      <xsl:choose>
        <xsl:when test="@style:text-underline-type = 'double'">text-decoration-style:double;</xsl:when>
        <xsl:when test="@style:text-underline-style = 'dotted'">text-decoration-style:dotted;</xsl:when>
        <xsl:when test="@style:text-underline-style = 'dash' or @style:text-underline-style = 'long-dash' or @style:text-underline-style = 'dot-dash' or @style:text-underline-style = 'dot-dot-dash'">text-decoration-style:dashed;</xsl:when>
        <xsl:when test="@style:text-underline-style = 'wave'">text-decoration-style:wavy;</xsl:when>
      </xsl:choose>
    </xsl:if>
    <xsl:if test="@style:text-position">
      <xsl:variable name="pos" select="normalize-space(@style:text-position)"/>
      <xsl:variable name="first" select="substring-before(concat($pos, ' '), ' ')"/>
      <xsl:variable name="size" select="substring-after($pos, ' ')"/>
      <xsl:choose>
        <xsl:when test="$first = 'super' or (number(translate($first, '%', '')) &gt; 0)">vertical-align:super;</xsl:when>
        <xsl:when test="$first = 'sub' or (number(translate($first, '%', '')) &lt; 0)">vertical-align:sub;</xsl:when>
      </xsl:choose>
      <xsl:if test="$size != '' and $first != '0%'">
        <xsl:call-template name="css-length"><xsl:with-param name="v" select="$size"/><xsl:with-param name="name" select="'font-size:'"/><xsl:with-param name="end" select="';'"/></xsl:call-template>
      </xsl:if>
    </xsl:if>
    <xsl:if test="@text:display = 'none'">display:none;</xsl:if>
  </xsl:template>

  <xsl:template match="style:paragraph-properties" mode="css">
    <xsl:variable name="align" select="@fo:text-align"/>
    <xsl:if test="$align = 'start' or $align = 'end' or $align = 'left' or $align = 'right' or $align = 'center' or $align = 'justify'">
      <xsl:value-of select="concat('text-align:', $align, ';')"/>
    </xsl:if>
    <xsl:call-template name="box-decls"/>
    <xsl:apply-templates select="@fo:text-indent" mode="decl"/>
    <xsl:choose>
      <xsl:when test="@fo:line-height = 'normal'">line-height:normal;</xsl:when>
      <xsl:when test="contains(@fo:line-height, '%')">
        <xsl:variable name="p" select="number(substring-before(@fo:line-height, '%'))"/>
        <xsl:if test="$p &gt; 0 and $p &lt; 1000">
          <xsl:value-of select="concat('line-height:', format-number($p div 100, '0.###'), ';')"/>
        </xsl:if>
      </xsl:when>
      <xsl:when test="@fo:line-height">
        <xsl:apply-templates select="@fo:line-height" mode="decl"/>
      </xsl:when>
    </xsl:choose>
    <xsl:if test="@style:writing-mode = 'rl-tb' or @style:writing-mode = 'rl'">direction:rtl;</xsl:if>
    <xsl:if test="@style:writing-mode = 'lr-tb' or @style:writing-mode = 'lr'">direction:ltr;</xsl:if>
  </xsl:template>

  <!-- Paragraph properties of a shape's style: what is inherited goes on the
       shape, the spacing goes on the paragraphs inside it. -->
  <xsl:template match="style:paragraph-properties" mode="css-shape-box">
    <xsl:variable name="align" select="@fo:text-align"/>
    <xsl:if test="$align = 'start' or $align = 'end' or $align = 'left' or $align = 'right' or $align = 'center' or $align = 'justify'">
      <xsl:value-of select="concat('text-align:', $align, ';')"/>
    </xsl:if>
    <xsl:if test="contains(@fo:line-height, '%') and number(substring-before(@fo:line-height, '%')) &gt; 0 and number(substring-before(@fo:line-height, '%')) &lt; 1000">
      <xsl:value-of select="concat('line-height:', format-number(number(substring-before(@fo:line-height, '%')) div 100, '0.###'), ';')"/>
    </xsl:if>
  </xsl:template>

  <xsl:template match="style:paragraph-properties" mode="css-shape-para">
    <xsl:apply-templates select="@fo:margin-top" mode="decl"/>
    <xsl:apply-templates select="@fo:margin-bottom" mode="decl"/>
    <xsl:apply-templates select="@fo:margin-left" mode="decl"/>
    <xsl:apply-templates select="@fo:text-indent" mode="decl"/>
  </xsl:template>

  <!-- Margins, paddings, borders and background shared by several property sets. -->
  <xsl:template name="box-decls">
    <!-- Shorthands first, so that a side given on its own wins. -->
    <xsl:apply-templates select="@fo:margin | @fo:padding | @fo:border" mode="decl"/>
    <xsl:apply-templates select="@fo:margin-top | @fo:margin-bottom | @fo:margin-left | @fo:margin-right
                                 | @fo:padding-top | @fo:padding-bottom | @fo:padding-left | @fo:padding-right
                                 | @fo:border-top | @fo:border-bottom | @fo:border-left | @fo:border-right | @fo:background-color" mode="decl"/>
  </xsl:template>

  <xsl:template match="style:table-properties" mode="css">
    <xsl:apply-templates select="@style:width" mode="decl"/>
    <xsl:if test="@style:rel-width">
      <xsl:apply-templates select="@style:rel-width" mode="decl"><xsl:with-param name="name" select="'width'"/></xsl:apply-templates>
    </xsl:if>
    <xsl:call-template name="box-decls"/>
    <xsl:choose>
      <xsl:when test="@table:align = 'margins'">width:100%;</xsl:when>
      <xsl:when test="@table:align = 'center'">margin-left:auto;margin-right:auto;</xsl:when>
      <xsl:when test="@table:align = 'right'">margin-left:auto;margin-right:0;</xsl:when>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="style:table-column-properties" mode="css">
    <xsl:apply-templates select="@style:column-width" mode="decl"><xsl:with-param name="name" select="'width'"/></xsl:apply-templates>
  </xsl:template>

  <xsl:template match="style:table-row-properties" mode="css">
    <xsl:apply-templates select="@style:row-height" mode="decl"><xsl:with-param name="name" select="'height'"/></xsl:apply-templates>
    <xsl:apply-templates select="@fo:background-color" mode="decl"/>
  </xsl:template>

  <xsl:template match="style:table-cell-properties" mode="css">
    <xsl:call-template name="box-decls"/>
    <xsl:choose>
      <xsl:when test="@style:vertical-align = 'top'">vertical-align:top;</xsl:when>
      <xsl:when test="@style:vertical-align = 'middle'">vertical-align:middle;</xsl:when>
      <xsl:when test="@style:vertical-align = 'bottom'">vertical-align:bottom;</xsl:when>
    </xsl:choose>
    <xsl:if test="@fo:wrap-option = 'wrap'">white-space:normal;</xsl:if>
    <xsl:if test="@fo:wrap-option = 'no-wrap'">white-space:nowrap;</xsl:if>
  </xsl:template>

  <xsl:template match="style:section-properties" mode="css">
    <xsl:call-template name="box-decls"/>
  </xsl:template>

  <!-- Shapes and slide backgrounds: paddings, text anchoring and opacity.
       Fill and line are resolved along the parent chain (see shape-paint). -->
  <xsl:template match="style:graphic-properties | style:drawing-page-properties" mode="css">
    <xsl:choose>
      <xsl:when test="@draw:textarea-vertical-align = 'middle'">justify-content:center;</xsl:when>
      <xsl:when test="@draw:textarea-vertical-align = 'bottom'">justify-content:flex-end;</xsl:when>
      <xsl:when test="@draw:textarea-vertical-align = 'top'">justify-content:flex-start;</xsl:when>
    </xsl:choose>
    <xsl:apply-templates select="@fo:padding-top" mode="decl"/>
    <xsl:apply-templates select="@fo:padding-bottom" mode="decl"/>
    <xsl:apply-templates select="@fo:padding-left" mode="decl"/>
    <xsl:apply-templates select="@fo:padding-right" mode="decl"/>
    <xsl:if test="@draw:opacity and number(translate(@draw:opacity, '%', '')) &gt;= 0">
      <xsl:value-of select="concat('opacity:', format-number(number(translate(@draw:opacity, '%', '')) div 100, '0.##'), ';')"/>
    </xsl:if>
  </xsl:template>

  <!-- The value of a property attribute for the style in context, looked up
       along its parents and finally in the family's default style. -->
  <xsl:template name="chain-value">
    <xsl:param name="props"/>
    <xsl:param name="attr"/>
    <xsl:param name="ns"/>
    <xsl:param name="depth" select="0"/>
    <xsl:variable name="own" select="*[local-name() = $props]/@*[local-name() = $attr and namespace-uri() = $ns]"/>
    <xsl:variable name="family" select="@style:family"/>
    <xsl:variable name="parent-name" select="@style:parent-style-name"/>
    <xsl:variable name="parent-key" select="concat($family, '|', $parent-name)"/>
    <xsl:variable name="parent-root" select="$style-roots[$parent-name and key('named-style', $parent-key)][1]"/>
    <xsl:choose>
      <xsl:when test="$own"><xsl:value-of select="$own"/></xsl:when>
      <xsl:when test="$parent-root and $depth &lt; 12">
        <xsl:for-each select="$parent-root">
          <xsl:for-each select="key('named-style', $parent-key)[1]">
            <xsl:call-template name="chain-value">
              <xsl:with-param name="props" select="$props"/>
              <xsl:with-param name="attr" select="$attr"/>
              <xsl:with-param name="ns" select="$ns"/>
              <xsl:with-param name="depth" select="$depth + 1"/>
            </xsl:call-template>
          </xsl:for-each>
        </xsl:for-each>
      </xsl:when>
      <xsl:when test="$family = 'graphic' or $family = 'presentation'">
        <xsl:value-of select="($styles-root | $content)/office:styles/style:default-style[@style:family = 'graphic']/*[local-name() = $props]/@*[local-name() = $attr and namespace-uri() = $ns]"/>
      </xsl:when>
      <xsl:when test="$family = 'paragraph' or $family = 'text'">
        <xsl:value-of select="($styles-root | $content)/office:styles/style:default-style[@style:family = 'paragraph']/*[local-name() = $props]/@*[local-name() = $attr and namespace-uri() = $ns]"/>
      </xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- Fill and line of a shape or slide style, resolved along its chain.
       The fill is written as the box background and, with the line, as
       custom properties that drawn outlines (SVG) use. -->
  <xsl:template name="shape-paint">
    <xsl:variable name="props">
      <xsl:choose>
        <xsl:when test="@style:family = 'drawing-page'">drawing-page-properties</xsl:when>
        <xsl:otherwise>graphic-properties</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="draw-ns" select="'urn:oasis:names:tc:opendocument:xmlns:drawing:1.0'"/>
    <xsl:variable name="svg-ns" select="'urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0'"/>
    <xsl:variable name="style-ns" select="'urn:oasis:names:tc:opendocument:xmlns:style:1.0'"/>
    <xsl:variable name="fill">
      <xsl:call-template name="chain-value"><xsl:with-param name="props" select="$props"/><xsl:with-param name="attr" select="'fill'"/><xsl:with-param name="ns" select="$draw-ns"/></xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <!-- A slide without a fill of its own is white, as in the office suite. -->
      <xsl:when test="$fill = 'none' and @style:family = 'drawing-page'"/>
      <xsl:when test="$fill = 'none'">background:none;--f:none;</xsl:when>
      <xsl:when test="$fill = 'solid'">
        <xsl:variable name="c">
          <xsl:call-template name="css-color">
            <xsl:with-param name="v">
              <xsl:call-template name="chain-value"><xsl:with-param name="props" select="$props"/><xsl:with-param name="attr" select="'fill-color'"/><xsl:with-param name="ns" select="$draw-ns"/></xsl:call-template>
            </xsl:with-param>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="$c != ''"><xsl:value-of select="concat('background:', $c, ';--f:', $c, ';')"/></xsl:if>
      </xsl:when>
      <xsl:when test="$fill = 'bitmap'">
        <xsl:variable name="name">
          <xsl:call-template name="chain-value"><xsl:with-param name="props" select="$props"/><xsl:with-param name="attr" select="'fill-image-name'"/><xsl:with-param name="ns" select="$draw-ns"/></xsl:call-template>
        </xsl:variable>
        <xsl:variable name="repeat">
          <xsl:call-template name="chain-value"><xsl:with-param name="props" select="$props"/><xsl:with-param name="attr" select="'repeat'"/><xsl:with-param name="ns" select="$style-ns"/></xsl:call-template>
        </xsl:variable>
        <xsl:variable name="src">
          <xsl:call-template name="picture-path"><xsl:with-param name="href" select="$fill-images[@draw:name = $name][1]/@xlink:href"/></xsl:call-template>
        </xsl:variable>
        <xsl:if test="$src != ''">
          <xsl:value-of select="concat('background:url(&quot;', $src, '&quot;) center/')"/>
          <xsl:choose>
            <xsl:when test="$repeat = 'repeat'">auto repeat;</xsl:when>
            <xsl:when test="$repeat = 'no-repeat'">contain no-repeat;</xsl:when>
            <xsl:otherwise>100% 100% no-repeat;</xsl:otherwise>
          </xsl:choose>
          <xsl:text>--f:none;</xsl:text>
        </xsl:if>
      </xsl:when>
      <xsl:when test="$fill = 'gradient'">
        <xsl:variable name="name">
          <xsl:call-template name="chain-value"><xsl:with-param name="props" select="$props"/><xsl:with-param name="attr" select="'fill-gradient-name'"/><xsl:with-param name="ns" select="$draw-ns"/></xsl:call-template>
        </xsl:variable>
        <xsl:for-each select="$gradients[@draw:name = $name][1]">
          <xsl:call-template name="gradient-decls"/>
        </xsl:for-each>
      </xsl:when>
    </xsl:choose>
    <xsl:if test="@style:family != 'drawing-page'">
      <xsl:variable name="stroke">
        <xsl:call-template name="chain-value"><xsl:with-param name="props" select="$props"/><xsl:with-param name="attr" select="'stroke'"/><xsl:with-param name="ns" select="$draw-ns"/></xsl:call-template>
      </xsl:variable>
      <xsl:choose>
        <xsl:when test="$stroke = 'solid' or $stroke = 'dash'">
          <xsl:variable name="c">
            <xsl:call-template name="css-color">
              <xsl:with-param name="v">
                <xsl:call-template name="chain-value"><xsl:with-param name="props" select="$props"/><xsl:with-param name="attr" select="'stroke-color'"/><xsl:with-param name="ns" select="$svg-ns"/></xsl:call-template>
              </xsl:with-param>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="w">
            <xsl:call-template name="css-length">
              <xsl:with-param name="allow-percent" select="false()"/>
              <xsl:with-param name="v">
                <xsl:call-template name="chain-value"><xsl:with-param name="props" select="$props"/><xsl:with-param name="attr" select="'stroke-width'"/><xsl:with-param name="ns" select="$svg-ns"/></xsl:call-template>
              </xsl:with-param>
            </xsl:call-template>
          </xsl:variable>
          <xsl:value-of select="concat('--s:', substring('#000000', 1, 7 * number($c = '')), $c, ';')"/>
          <xsl:if test="$w != '' and $w != '0' and not(contains($w, '*0)'))"><xsl:value-of select="concat('--sw:', $w, ';')"/></xsl:if>
        </xsl:when>
        <xsl:when test="$stroke = 'none'">--s:none;</xsl:when>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <xsl:template name="gradient-decls">
    <xsl:variable name="c1">
      <xsl:call-template name="css-color"><xsl:with-param name="v" select="@draw:start-color"/></xsl:call-template>
    </xsl:variable>
    <xsl:variable name="c2">
      <xsl:call-template name="css-color"><xsl:with-param name="v" select="@draw:end-color"/></xsl:call-template>
    </xsl:variable>
    <xsl:variable name="a0" select="normalize-space(@draw:angle)"/>
    <xsl:variable name="angle">
      <xsl:choose>
        <xsl:when test="contains($a0, 'deg')"><xsl:value-of select="number(substring-before($a0, 'deg'))"/></xsl:when>
        <xsl:when test="contains($a0, 'rad')"><xsl:value-of select="number(substring-before($a0, 'rad')) * 57.29578"/></xsl:when>
        <xsl:when test="$a0 = ''">0</xsl:when>
        <xsl:otherwise><xsl:value-of select="number($a0) div 10"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="$c1 != '' and $c2 != '' and string(number($angle)) != 'NaN'">
      <xsl:variable name="css-angle" select="format-number(180 - $angle, '0.#')"/>
      <xsl:choose>
        <xsl:when test="@draw:style = 'linear'">
          <xsl:value-of select="concat('background:linear-gradient(', $css-angle, 'deg,', $c1, ',', $c2, ');')"/>
        </xsl:when>
        <xsl:when test="@draw:style = 'axial'">
          <xsl:value-of select="concat('background:linear-gradient(', $css-angle, 'deg,', $c2, ',', $c1, ',', $c2, ');')"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="concat('background:radial-gradient(', $c2, ',', $c1, ');')"/>
        </xsl:otherwise>
      </xsl:choose>
      <xsl:value-of select="concat('--f:', $c1, ';')"/>
    </xsl:if>
  </xsl:template>

  <!-- The base rules for text of the default styles, put on the document box. -->
  <xsl:template name="default-style-rules">
    <xsl:variable name="defaults" select="($styles-root | $content)/office:styles/style:default-style"/>
    <xsl:variable name="para">
      <xsl:apply-templates select="$defaults[@style:family = 'paragraph']/style:text-properties" mode="css"/>
    </xsl:variable>
    <xsl:if test="$para != ''">
      <xsl:value-of select="concat('.doc{', $para, '}&#10;')"/>
    </xsl:if>
    <xsl:variable name="graphic">
      <xsl:if test="$scaled">
        <xsl:apply-templates select="$defaults[@style:family = 'graphic']/style:text-properties" mode="css"/>
      </xsl:if>
    </xsl:variable>
    <xsl:if test="$graphic != ''">
      <xsl:value-of select="concat('.canvas{', $graphic, '}&#10;')"/>
    </xsl:if>
    <xsl:variable name="cell">
      <xsl:apply-templates select="$defaults[@style:family = 'table-cell']/style:text-properties" mode="css"/>
    </xsl:variable>
    <xsl:if test="$cell != ''">
      <xsl:value-of select="concat('.sheet table{', $cell, '}&#10;')"/>
    </xsl:if>
  </xsl:template>

  <!-- CSS for everything styles.xml defines: defaults, named styles and
       the automatic styles of the master pages. -->
  <xsl:template name="styles-part-css">
    <xsl:call-template name="default-style-rules"/>
    <xsl:call-template name="css-rules">
      <xsl:with-param name="styles" select="$named-styles"/>
      <xsl:with-param name="origin" select="'n'"/>
    </xsl:call-template>
    <xsl:if test="$scaled and $styles-root/self::office:document-styles">
      <xsl:call-template name="css-rules">
        <xsl:with-param name="styles" select="$styles-root/office:automatic-styles/style:style"/>
        <xsl:with-param name="origin" select="'m'"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- Layout rules that do not depend on the document. Defaults that a
       document's styles may override sit in :where(), which weighs nothing. -->
  <xsl:template name="base-css">
    <xsl:param name="kind"/>
    <xsl:text>html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:#eceff1;color:#000}
img{max-width:100%;height:auto}
table{border-collapse:collapse;max-width:100%}
:where(td,th){vertical-align:top;text-align:start;font-weight:inherit}
.tw{overflow-x:auto;max-width:100%}
.sp{white-space:pre-wrap}
.tab{white-space:pre;tab-size:4}
.p{display:block}
.ul,.ol{display:block;padding-left:1.5em}
.li{display:list-item}
.ol>.li{list-style-type:decimal}
.t{display:table;border-collapse:collapse}
.tr{display:table-row}
.td{display:table-cell;padding:0 .2em}
.frame{display:inline-block;max-width:100%;vertical-align:top}
.comment{display:inline-block;font-size:80%;background:#fff7c2;border-left:3px solid #e0b400;padding:0 .3em;margin:0 .2em}
.missing{font-style:italic;color:#666}
.fn{font-size:70%;vertical-align:super;line-height:0}
.notes{border-top:1px solid #999;margin-top:2em;padding-top:.5em;font-size:90%}
.note{margin:.2em 0}
.doc{box-sizing:border-box;margin:0 auto;padding:1rem;background:#fff;overflow-wrap:break-word}
:where(.doc){font-family:'Liberation Serif','Times New Roman',serif;font-size:12pt}
:where(.doc p,.doc h1,.doc h2,.doc h3,.doc h4,.doc h5,.doc h6){margin:0}
@media print{body{background:#fff}.doc{padding:0}}
</xsl:text>
    <xsl:if test="$kind = 'sheet'">
      <xsl:text>.sheet{margin:1rem 0}
.sheet>h2{font:bold 1.1rem sans-serif;margin:.5rem 0}
:where(.sheet table){font-family:'Liberation Sans',Arial,sans-serif;font-size:10pt}
:where(.sheet td){border:1px solid #d0d0d0;padding:1px 4px;white-space:nowrap;height:1.3em}
:where(.sheet td.n){text-align:right}
:where(.sheet td p){margin:0}
</xsl:text>
    </xsl:if>
    <xsl:if test="$kind = 'slides'">
      <xsl:text>.slides{--sw:min(calc(100vw - 2rem),64rem);padding:1rem 0}
.slide{margin:0 auto 1.5rem;width:var(--sw)}
.canvas{position:relative;overflow:hidden;width:var(--sw);height:calc(var(--sw)*var(--h)/var(--w));--u:calc(var(--sw)/var(--w));box-shadow:0 1px 4px rgba(0,0,0,.3)}
:where(.canvas){background:#fff;font-size:calc(var(--u)*18);font-family:'Liberation Sans',Arial,sans-serif}
:where(.canvas p,.canvas h2){margin:0}
:where(.canvas ul,.canvas ol){margin:0;padding-left:1.2em}
:where(.canvas h2){font-size:inherit;font-weight:inherit}
.shape{position:absolute;box-sizing:border-box;display:flex;flex-direction:column;justify-content:flex-start}
.shape.geo{background:none !important;border:none !important}
.geo>svg{position:absolute;left:0;top:0;width:100%;height:100%;overflow:visible}
.geo>svg *{fill:var(--f,none);stroke:var(--s,none);stroke-width:var(--sw,1px);vector-effect:non-scaling-stroke}
.geo>.tb{position:relative}
.shape.ell{border-radius:50%}
.shape.bare{background:none !important;border:none !important}
.shape>img{width:100%;height:100%;max-width:none;object-fit:fill}
.tb{overflow-wrap:break-word}
.slide-notes{font:.9rem/1.4 sans-serif;margin:.4rem 0 0;padding:.4rem .6rem;background:#fff;border-left:4px solid #90a4ae}
.slide-notes::before{content:"Notes";display:block;font:bold .7rem sans-serif;color:#607d8b;text-transform:uppercase}
@media print{.slide{break-inside:avoid}.canvas{box-shadow:none}}
</xsl:text>
    </xsl:if>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- The page                                                             -->
  <!-- ================================================================== -->

  <xsl:template name="html-page">
    <xsl:variable name="body" select="$content/office:body/*[1]"/>
    <xsl:text disable-output-escaping="yes">&lt;!DOCTYPE html&gt;&#10;</xsl:text>
    <html>
      <xsl:variable name="lang">
        <xsl:call-template name="document-language"/>
      </xsl:variable>
      <xsl:if test="$lang != ''">
        <xsl:attribute name="lang"><xsl:value-of select="$lang"/></xsl:attribute>
      </xsl:if>
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
        <meta name="generator" content="Lantrel"/>
        <title><xsl:call-template name="document-title"/></title>
        <xsl:if test="$css-external">
          <link rel="stylesheet" href="ooo-default.css"/>
        </xsl:if>
        <style>
          <xsl:call-template name="base-css">
            <xsl:with-param name="kind">
              <xsl:choose>
                <xsl:when test="$scaled">slides</xsl:when>
                <xsl:when test="$content/office:body/office:spreadsheet">sheet</xsl:when>
                <xsl:otherwise>text</xsl:otherwise>
              </xsl:choose>
            </xsl:with-param>
          </xsl:call-template>
          <xsl:call-template name="page-width-css"/>
          <xsl:if test="not($css-external)">
            <xsl:call-template name="styles-part-css"/>
          </xsl:if>
          <xsl:call-template name="css-rules">
            <xsl:with-param name="styles" select="$content/office:automatic-styles/style:style"/>
            <xsl:with-param name="origin" select="'a'"/>
          </xsl:call-template>
        </style>
      </head>
      <body>
        <xsl:choose>
          <xsl:when test="$body/self::office:presentation or $body/self::office:drawing">
            <main class="slides">
              <xsl:apply-templates select="$body/draw:page"/>
            </main>
          </xsl:when>
          <xsl:when test="$body/self::office:spreadsheet">
            <main class="doc">
              <xsl:apply-templates select="$body/table:table" mode="sheet"/>
            </main>
          </xsl:when>
          <xsl:otherwise>
            <main class="doc">
              <xsl:apply-templates select="$body/node()"/>
              <xsl:call-template name="note-list"/>
            </main>
          </xsl:otherwise>
        </xsl:choose>
      </body>
    </html>
  </xsl:template>

  <!-- The text area of the first page's layout gives the width of the text. -->
  <xsl:template name="page-width-css">
    <xsl:variable name="body" select="$content/office:body/*[1]"/>
    <xsl:if test="$body/self::office:text">
      <xsl:variable name="master" select="$styles-root/office:master-styles/style:master-page[1]"/>
      <xsl:variable name="layout-name" select="$master/@style:page-layout-name"/>
      <xsl:variable name="props" select="$styles-root/office:automatic-styles/style:page-layout[@style:name = $layout-name]/style:page-layout-properties"/>
      <xsl:variable name="w"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$props/@fo:page-width"/></xsl:call-template></xsl:variable>
      <xsl:variable name="l"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$props/@fo:margin-left"/></xsl:call-template></xsl:variable>
      <xsl:variable name="r"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$props/@fo:margin-right"/></xsl:call-template></xsl:variable>
      <xsl:variable name="text-width" select="$w - $l - $r"/>
      <xsl:choose>
        <xsl:when test="$text-width &gt; 72 and $text-width &lt; 3000">
          <xsl:value-of select="concat('.doc{max-width:calc(', format-number($text-width, '0.#'), 'pt + 2rem)}&#10;')"/>
        </xsl:when>
        <xsl:otherwise>.doc{max-width:50rem}&#10;</xsl:otherwise>
      </xsl:choose>
    </xsl:if>
    <xsl:if test="$body/self::office:spreadsheet">.doc{max-width:none}&#10;</xsl:if>
  </xsl:template>

  <xsl:template name="document-language">
    <xsl:variable name="tp" select="($styles-root | $content)/office:styles/style:default-style[@style:family = 'paragraph']/style:text-properties"/>
    <xsl:variable name="l" select="$tp/@fo:language"/>
    <xsl:variable name="c" select="$tp/@fo:country"/>
    <xsl:if test="$l and translate($l, concat($lower, $upper), '') = '' and string-length($l) &lt;= 8">
      <xsl:value-of select="$l"/>
      <xsl:if test="$c and translate($c, concat($lower, $upper, '0123456789'), '') = '' and string-length($c) &lt;= 8">
        <xsl:value-of select="concat('-', $c)"/>
      </xsl:if>
    </xsl:if>
  </xsl:template>

  <xsl:template name="document-title">
    <xsl:variable name="t" select="normalize-space($meta-root/office:meta/dc:title)"/>
    <!-- Only near the top, so that a long document is not searched. -->
    <xsl:variable name="h" select="normalize-space(($content/office:body/office:text/text:h | $content/office:body/office:text/text:section/text:h)[1])"/>
    <xsl:variable name="s" select="normalize-space($content/office:body/*/draw:page[1]/draw:frame[@presentation:class = 'title'][1])"/>
    <xsl:choose>
      <xsl:when test="$t != ''"><xsl:value-of select="$t"/></xsl:when>
      <xsl:when test="$h != ''"><xsl:value-of select="$h"/></xsl:when>
      <xsl:when test="$s != ''"><xsl:value-of select="$s"/></xsl:when>
      <xsl:when test="$content/office:body/office:spreadsheet/table:table">
        <xsl:value-of select="$content/office:body/office:spreadsheet/table:table[1]/@table:name"/>
      </xsl:when>
      <xsl:otherwise>Document</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- Text                                                                 -->
  <!-- ================================================================== -->

  <!-- Parts of the document that are declarations, settings or hidden sources. -->
  <xsl:template match="text:sequence-decls | text:variable-decls | text:user-field-decls | text:dde-connection-decls
                       | text:tracked-changes | table:tracked-changes | office:forms | office:scripts | office:event-listeners
                       | table:calculation-settings | table:content-validations | table:label-ranges | table:named-expressions
                       | table:database-ranges | table:data-pilot-tables | table:consolidation | table:dde-links
                       | presentation:settings | draw:page-thumbnail | svg:title | svg:desc | draw:enhanced-geometry
                       | draw:glue-point | draw:contour-polygon | draw:contour-path | office:binary-data | draw:image-map
                       | text:table-of-content-source | text:illustration-index-source | text:table-index-source
                       | text:object-index-source | text:user-index-source | text:alphabetical-index-source
                       | text:bibliography-source | text:index-title-template | text:alphabetical-index-auto-mark-file
                       | text:soft-page-break | text:bookmark-end | text:reference-mark-end | text:note-citation
                       | office:annotation-end | presentation:notes | presentation:footer-decl | presentation:header-decl
                       | presentation:date-time-decl | office:settings | text:change | text:change-start | text:change-end
                       | dc:creator | dc:date | meta:date-string | table:table-source | table:scenario | form:*
                       | draw:param | anim:* | smil:*" xmlns:anim="urn:oasis:names:tc:opendocument:xmlns:animation:1.0"
                       xmlns:smil="urn:oasis:names:tc:opendocument:xmlns:smil-compatible:1.0"/>

  <!-- Unknown elements show their content. -->
  <xsl:template match="*">
    <xsl:apply-templates/>
  </xsl:template>

  <!-- $inline (in the templates below): a block element is drawn with inline
       elements when it sits inside a paragraph or a heading (a text box in a
       paragraph), or in a slide title. -->

  <xsl:template match="text:p">
    <xsl:choose>
      <!-- Paragraphs of the body, of lists and of table cells, as most are:
           no paragraph, heading or frame around them, not a note's. -->
      <xsl:when test="not(ancestor::text:p or ancestor::text:h or ancestor::draw:frame or parent::text:note-body)">
        <p>
          <xsl:if test="@text:style-name != ''">
            <xsl:attribute name="class"><xsl:value-of select="&paragraph-class;"/></xsl:attribute>
          </xsl:if>
          <xsl:choose>
            <xsl:when test="node()"><xsl:apply-templates/></xsl:when>
            <xsl:otherwise><br/></xsl:otherwise>
          </xsl:choose>
        </p>
      </xsl:when>
      <xsl:when test="(ancestor::text:p or ancestor::text:h or ancestor::draw:frame) and boolean(ancestor::*[self::text:p or self::text:h or self::text:note-body or self::draw:frame[@presentation:class = 'title']][1][not(self::text:note-body)])">
        <span>
          <xsl:attribute name="class">
            <xsl:text>p </xsl:text>
            <xsl:if test="@text:style-name != ''"><xsl:value-of select="&paragraph-class;"/></xsl:if>
          </xsl:attribute>
          <xsl:call-template name="paragraph-content"/>
        </span>
      </xsl:when>
      <xsl:otherwise>
        <p>
          <xsl:if test="@text:style-name != ''">
            <xsl:attribute name="class">
              <xsl:value-of select="&paragraph-class;"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:call-template name="paragraph-content"/>
        </p>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- An empty paragraph still takes a line, as in the office suite. -->
  <xsl:template name="paragraph-content">
    <!-- The first paragraph of a note starts with the note's number, which
         leads back to the mark in the text. -->
    <xsl:if test="parent::text:note-body and not(preceding-sibling::*)">
      <xsl:for-each select="../..">
        <a class="back" href="#ref-{generate-id()}"><xsl:call-template name="note-label"/></a>
        <xsl:text> </xsl:text>
      </xsl:for-each>
    </xsl:if>
    <xsl:choose>
      <xsl:when test="not(node()) and not(parent::text:note-body)"><br/></xsl:when>
      <xsl:otherwise><xsl:apply-templates/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="text:h">
    <xsl:variable name="inline" select="(ancestor::text:p or ancestor::text:h or ancestor::draw:frame) and boolean(ancestor::*[self::text:p or self::text:h or self::text:note-body or self::draw:frame[@presentation:class = 'title']][1][not(self::text:note-body)])"/>
    <xsl:variable name="n" select="number(@text:outline-level)"/>
    <xsl:variable name="level">
      <xsl:choose>
        <xsl:when test="not($n &gt;= 1)">1</xsl:when>
        <xsl:when test="$n &gt; 6">6</xsl:when>
        <xsl:otherwise><xsl:value-of select="floor($n)"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$inline">
        <span role="heading" aria-level="{$level}">
          <xsl:attribute name="class">
            <xsl:text>p </xsl:text>
            <xsl:if test="@text:style-name != ''"><xsl:value-of select="&paragraph-class;"/></xsl:if>
          </xsl:attribute>
          <xsl:apply-templates/>
        </span>
      </xsl:when>
      <xsl:otherwise>
        <xsl:element name="h{$level}">
          <xsl:if test="@text:style-name != ''">
            <xsl:attribute name="class">
              <xsl:value-of select="&paragraph-class;"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:apply-templates/>
        </xsl:element>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A heading's number is drawn by the list around it when there is one. -->
  <xsl:template match="text:number">
    <xsl:if test="not(ancestor::text:list-item)">
      <xsl:value-of select="."/>
      <xsl:text> </xsl:text>
    </xsl:if>
  </xsl:template>

  <xsl:template match="text:span">
    <xsl:choose>
      <xsl:when test="@text:style-name != ''">
        <span>
          <xsl:attribute name="class">
            <xsl:value-of select="&text-class;"/>
          </xsl:attribute>
          <xsl:apply-templates/>
        </span>
      </xsl:when>
      <xsl:otherwise><xsl:apply-templates/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="text:s">
    <xsl:variable name="c" select="number(@text:c)"/>
    <xsl:variable name="n">
      <xsl:choose>
        <xsl:when test="not($c &gt;= 1)">1</xsl:when>
        <xsl:when test="$c &gt; string-length($spaces)"><xsl:value-of select="string-length($spaces)"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="floor($c)"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <span class="sp"><xsl:value-of select="substring($spaces, 1, $n)"/></span>
  </xsl:template>

  <xsl:template match="text:tab">
    <span class="tab"><xsl:text>&#9;</xsl:text></span>
  </xsl:template>

  <xsl:template match="text:line-break">
    <br/>
  </xsl:template>

  <xsl:template match="text:a">
    <xsl:variable name="href">
      <xsl:call-template name="safe-href"><xsl:with-param name="href" select="@xlink:href"/></xsl:call-template>
    </xsl:variable>
    <xsl:variable name="class">
      <xsl:if test="@text:style-name != ''"><xsl:value-of select="&text-class;"/></xsl:if>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$href != '' and not(ancestor::text:a)">
        <a href="{$href}">
          <xsl:if test="not(starts-with($href, '#'))">
            <xsl:attribute name="rel">noopener noreferrer</xsl:attribute>
          </xsl:if>
          <xsl:call-template name="class-attr"><xsl:with-param name="value" select="$class"/></xsl:call-template>
          <xsl:apply-templates/>
        </a>
      </xsl:when>
      <xsl:otherwise>
        <span>
          <xsl:call-template name="class-attr"><xsl:with-param name="value" select="$class"/></xsl:call-template>
          <xsl:apply-templates/>
        </span>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A cross-reference to a bookmark leads to it. -->
  <xsl:template match="text:bookmark-ref">
    <xsl:choose>
      <xsl:when test="@text:ref-name and not(ancestor::text:a)">
        <a>
          <xsl:attribute name="href">
            <xsl:text>#</xsl:text>
            <xsl:call-template name="anchor-id"><xsl:with-param name="name" select="@text:ref-name"/></xsl:call-template>
          </xsl:attribute>
          <xsl:apply-templates/>
        </a>
      </xsl:when>
      <xsl:otherwise><xsl:apply-templates/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="text:bookmark | text:bookmark-start">
    <xsl:if test="@text:name">
      <span>
        <xsl:attribute name="id">
          <xsl:call-template name="anchor-id"><xsl:with-param name="name" select="@text:name"/></xsl:call-template>
        </xsl:attribute>
      </span>
    </xsl:if>
  </xsl:template>

  <!-- Footnotes and endnotes: a numbered mark here, the text at the end. -->
  <xsl:template match="text:note">
    <xsl:variable name="id" select="generate-id()"/>
    <a class="fn" href="#note-{$id}" id="ref-{$id}">
      <xsl:call-template name="note-label"/>
    </a>
  </xsl:template>

  <xsl:template name="note-label">
    <xsl:choose>
      <xsl:when test="normalize-space(text:note-citation) != ''"><xsl:value-of select="normalize-space(text:note-citation)"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="count(preceding::text:note) + 1"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="note-list">
    <xsl:variable name="notes" select="$content/office:body//text:note"/>
    <xsl:if test="$notes[not(@text:note-class = 'endnote')]">
      <section class="notes footnotes">
        <xsl:apply-templates select="$notes[not(@text:note-class = 'endnote')]" mode="note-body"/>
      </section>
    </xsl:if>
    <xsl:if test="$notes[@text:note-class = 'endnote']">
      <section class="notes endnotes">
        <xsl:apply-templates select="$notes[@text:note-class = 'endnote']" mode="note-body"/>
      </section>
    </xsl:if>
  </xsl:template>

  <xsl:template match="text:note" mode="note-body">
    <xsl:variable name="id" select="generate-id()"/>
    <div class="note" id="note-{$id}">
      <xsl:if test="not(text:note-body/*[1][self::text:p or self::text:h])">
        <a class="back" href="#ref-{$id}"><xsl:call-template name="note-label"/></a>
      </xsl:if>
      <xsl:apply-templates select="text:note-body/node()"/>
    </div>
  </xsl:template>

  <!-- Comments stay where they were made, marked as such. -->
  <xsl:template match="office:annotation">
    <span class="comment">
      <xsl:for-each select="text:p | text:list">
        <xsl:if test="position() &gt; 1"><br/></xsl:if>
        <xsl:apply-templates select="node()"/>
      </xsl:for-each>
    </span>
  </xsl:template>

  <xsl:template match="text:section">
    <div>
      <xsl:call-template name="class-attr">
        <xsl:with-param name="value">
          <xsl:call-template name="style-class">
            <xsl:with-param name="family" select="'section'"/>
            <xsl:with-param name="name" select="@text:style-name"/>
          </xsl:call-template>
        </xsl:with-param>
      </xsl:call-template>
      <xsl:apply-templates/>
    </div>
  </xsl:template>

  <xsl:template match="text:table-of-content | text:illustration-index | text:table-index | text:object-index
                       | text:user-index | text:alphabetical-index | text:bibliography">
    <nav class="index"><xsl:apply-templates select="text:index-body"/></nav>
  </xsl:template>

  <xsl:template match="text:index-body | text:index-title">
    <xsl:apply-templates/>
  </xsl:template>

  <xsl:template match="text:ruby">
    <ruby><xsl:apply-templates select="text:ruby-base"/><rt><xsl:value-of select="text:ruby-text"/></rt></ruby>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- Lists                                                                -->
  <!-- ================================================================== -->

  <xsl:template match="text:list">
    <xsl:variable name="inline" select="(ancestor::text:p or ancestor::text:h or ancestor::draw:frame) and boolean(ancestor::*[self::text:p or self::text:h or self::text:note-body or self::draw:frame[@presentation:class = 'title']][1][not(self::text:note-body)])"/>
    <xsl:variable name="level" select="count(ancestor-or-self::text:list)"/>
    <xsl:variable name="list-name" select="ancestor-or-self::text:list[@text:style-name][1]/@text:style-name"/>
    <xsl:variable name="part"><xsl:call-template name="part-of"/></xsl:variable>
    <xsl:variable name="list-style" select="(key('auto-list-style', concat($part, '|', $list-name)) | $named-list-styles[@style:name = $list-name])[1]"/>
    <xsl:variable name="ls" select="$list-style/*[@text:level = $level or ($level &gt; 10 and @text:level = 10)][1]"/>
    <xsl:variable name="numbered" select="$ls/self::text:list-level-style-number and string($ls/@style:num-format) != ''"/>
    <xsl:variable name="type">
      <xsl:choose>
        <xsl:when test="not($numbered)"/>
        <xsl:when test="$ls/@style:num-format = 'a' or $ls/@style:num-format = 'A' or $ls/@style:num-format = 'i' or $ls/@style:num-format = 'I'">
          <xsl:value-of select="$ls/@style:num-format"/>
        </xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="start">
      <xsl:choose>
        <xsl:when test="text:list-item[1]/@text:start-value">
          <xsl:value-of select="number(text:list-item[1]/@text:start-value)"/>
        </xsl:when>
        <xsl:when test="$numbered and (@text:continue-numbering = 'true' or @text:continue-list) and not(parent::text:list-item)">
          <xsl:call-template name="continued-start"/>
        </xsl:when>
        <xsl:when test="$ls/@text:start-value"><xsl:value-of select="number($ls/@text:start-value)"/></xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="bullet" select="$ls/self::text:list-level-style-bullet/@text:bullet-char"/>
    <xsl:variable name="marker">
      <xsl:if test="string-length($bullet) = 1 and translate($bullet, '●•–—○■□◆◇►▸▪▫✓✔➢➔→-*·', '') = ''">
        <xsl:value-of select="concat('list-style-type:&quot;', $bullet, '  &quot;')"/>
      </xsl:if>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$inline">
        <span>
          <xsl:attribute name="class">
            <xsl:choose>
              <xsl:when test="$numbered">ol</xsl:when>
              <xsl:otherwise>ul</xsl:otherwise>
            </xsl:choose>
          </xsl:attribute>
          <xsl:apply-templates select="text:list-header | text:list-item"/>
        </span>
      </xsl:when>
      <xsl:when test="$numbered">
        <ol>
          <xsl:if test="$type != '1'"><xsl:attribute name="type"><xsl:value-of select="$type"/></xsl:attribute></xsl:if>
          <xsl:if test="$start &gt;= 0 and $start != 1"><xsl:attribute name="start"><xsl:value-of select="floor($start)"/></xsl:attribute></xsl:if>
          <xsl:apply-templates select="text:list-header | text:list-item"/>
        </ol>
      </xsl:when>
      <xsl:otherwise>
        <ul>
          <xsl:if test="$marker != ''"><xsl:attribute name="style"><xsl:value-of select="$marker"/></xsl:attribute></xsl:if>
          <xsl:apply-templates select="text:list-header | text:list-item"/>
        </ul>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The first number of a list that continues an earlier one: one more
       than the earlier list's last number. The earlier list is the one named
       by text:continue-list, else the previous outermost list of the same style. -->
  <xsl:template name="continued-start">
    <xsl:param name="depth" select="0"/>
    <xsl:variable name="id" select="@text:continue-list"/>
    <xsl:variable name="name" select="@text:style-name"/>
    <xsl:variable name="previous" select="(preceding::text:list[not(ancestor::text:list)][@*[local-name() = 'id'] = $id][$id]
                                          | preceding::text:list[not(ancestor::text:list)][@text:style-name = $name][not($id)][1])[last()]"/>
    <xsl:choose>
      <xsl:when test="$previous and $depth &lt; 200">
        <xsl:variable name="previous-start">
          <xsl:for-each select="$previous">
            <xsl:choose>
              <xsl:when test="text:list-item[1]/@text:start-value"><xsl:value-of select="number(text:list-item[1]/@text:start-value)"/></xsl:when>
              <xsl:when test="@text:continue-numbering = 'true' or @text:continue-list">
                <xsl:call-template name="continued-start"><xsl:with-param name="depth" select="$depth + 1"/></xsl:call-template>
              </xsl:when>
              <xsl:otherwise>1</xsl:otherwise>
            </xsl:choose>
          </xsl:for-each>
        </xsl:variable>
        <xsl:value-of select="$previous-start + count($previous/text:list-item)"/>
      </xsl:when>
      <xsl:otherwise>1</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="text:list-item | text:list-header">
    <xsl:variable name="inline" select="(ancestor::text:p or ancestor::text:h or ancestor::draw:frame) and boolean(ancestor::*[self::text:p or self::text:h or self::text:note-body or self::draw:frame[@presentation:class = 'title']][1][not(self::text:note-body)])"/>
    <xsl:choose>
      <xsl:when test="$inline">
        <span class="li"><xsl:apply-templates/></span>
      </xsl:when>
      <xsl:otherwise>
        <li>
          <xsl:if test="self::text:list-header"><xsl:attribute name="style">list-style:none</xsl:attribute></xsl:if>
          <xsl:apply-templates/>
        </li>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- Tables in text                                                       -->
  <!-- ================================================================== -->

  <xsl:template match="table:table">
    <xsl:variable name="inline" select="(ancestor::text:p or ancestor::text:h or ancestor::draw:frame) and boolean(ancestor::*[self::text:p or self::text:h or self::text:note-body or self::draw:frame[@presentation:class = 'title']][1][not(self::text:note-body)])"/>
    <xsl:variable name="class">
      <xsl:call-template name="style-class">
        <xsl:with-param name="family" select="'table'"/>
        <xsl:with-param name="name" select="@table:style-name"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="rows" select="table:table-row | table:table-rows/table:table-row | table:table-row-group//table:table-row[count(ancestor::table:table[1] | current()) = 1]"/>
    <xsl:variable name="head" select="table:table-header-rows/table:table-row"/>
    <xsl:choose>
      <xsl:when test="$inline">
        <span>
          <xsl:call-template name="class-attr"><xsl:with-param name="value" select="concat('t ', $class)"/></xsl:call-template>
          <xsl:for-each select="$head | $rows">
            <span class="tr">
              <xsl:for-each select="table:table-cell">
                <span class="td"><xsl:apply-templates/></span>
              </xsl:for-each>
            </span>
          </xsl:for-each>
        </span>
      </xsl:when>
      <xsl:otherwise>
        <div class="tw">
          <table>
            <xsl:call-template name="class-attr"><xsl:with-param name="value" select="$class"/></xsl:call-template>
            <xsl:call-template name="colgroup"/>
            <xsl:if test="$head">
              <thead>
                <xsl:for-each select="$head">
                  <xsl:call-template name="text-row"><xsl:with-param name="header" select="true()"/></xsl:call-template>
                </xsl:for-each>
              </thead>
            </xsl:if>
            <xsl:if test="$rows">
              <tbody>
                <xsl:for-each select="$rows">
                  <xsl:call-template name="text-row"/>
                </xsl:for-each>
              </tbody>
            </xsl:if>
          </table>
        </div>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Column widths: shares of the table's width when every column has a
       relative width (so that tables shrink with the screen), otherwise the
       columns' own styles. -->
  <xsl:template name="colgroup">
    <xsl:param name="maxcol" select="$max-columns"/>
    <xsl:variable name="cols" select="table:table-column | table:table-columns/table:table-column | table:table-header-columns/table:table-column | table:table-column-group//table:table-column[count(ancestor::table:table[1] | current()) = 1]"/>
    <!-- The sum of the relative widths; NaN when a column has none. -->
    <xsl:variable name="total">
      <xsl:choose>
        <xsl:when test="$maxcol = $max-columns and $cols">
          <xsl:call-template name="relative-total">
            <xsl:with-param name="cols" select="$cols"/>
            <xsl:with-param name="lo" select="1"/>
            <xsl:with-param name="hi" select="count($cols)"/>
          </xsl:call-template>
        </xsl:when>
        <xsl:otherwise>NaN</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="relative" select="number($total) &gt; 0"/>
    <xsl:if test="$cols">
      <colgroup>
        <xsl:for-each select="$cols">
          <xsl:variable name="before" select="count(preceding-sibling::table:table-column[not(@table:number-columns-repeated)]) + sum(preceding-sibling::table:table-column/@table:number-columns-repeated)"/>
          <xsl:variable name="n"><xsl:call-template name="column-count"/></xsl:variable>
          <xsl:variable name="count">
            <xsl:choose>
              <xsl:when test="$before &gt;= $maxcol">0</xsl:when>
              <xsl:when test="$before + $n &gt; $maxcol"><xsl:value-of select="$maxcol - $before"/></xsl:when>
              <xsl:otherwise><xsl:value-of select="$n"/></xsl:otherwise>
            </xsl:choose>
          </xsl:variable>
          <xsl:call-template name="repeat-col">
            <xsl:with-param name="n" select="$count"/>
            <xsl:with-param name="class">
              <xsl:if test="not($relative)">
                <xsl:call-template name="style-class">
                  <xsl:with-param name="family" select="'table-column'"/>
                  <xsl:with-param name="name" select="@table:style-name"/>
                </xsl:call-template>
              </xsl:if>
            </xsl:with-param>
            <xsl:with-param name="width">
              <xsl:if test="$relative">
                <xsl:variable name="rel"><xsl:call-template name="column-relative-width"/></xsl:variable>
                <xsl:value-of select="format-number(100 * $rel div $total, '0.##')"/>
              </xsl:if>
            </xsl:with-param>
          </xsl:call-template>
        </xsl:for-each>
      </colgroup>
    </xsl:if>
  </xsl:template>

  <!-- How many columns a column element stands for. -->
  <xsl:template name="column-count">
    <xsl:variable name="r" select="number(@table:number-columns-repeated)"/>
    <xsl:choose>
      <xsl:when test="$r &gt;= 1 and $r &lt;= $max-columns"><xsl:value-of select="floor($r)"/></xsl:when>
      <xsl:when test="$r &gt; $max-columns"><xsl:value-of select="$max-columns"/></xsl:when>
      <xsl:otherwise>1</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The relative width ("1234*") of a column's style, or NaN. -->
  <xsl:template name="column-relative-width">
    <xsl:variable name="name" select="@table:style-name"/>
    <xsl:variable name="style" select="(key('content-auto-style', concat('table-column|', $name))[not(&in-styles-part;)]
                                        | key('styles-auto-style', concat('table-column|', $name))[&in-styles-part;]
                                        | $named-styles[@style:family = 'table-column' and @style:name = $name])[1]"/>
    <xsl:variable name="rel" select="number(substring-before($style/style:table-column-properties/@style:rel-column-width, '*'))"/>
    <xsl:choose>
      <xsl:when test="$rel &gt; 0"><xsl:value-of select="$rel"/></xsl:when>
      <xsl:otherwise>NaN</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Sum of relative width times count over $cols[lo..hi], halving the range
       at each step so that the recursion stays shallow. -->
  <xsl:template name="relative-total">
    <xsl:param name="cols"/>
    <xsl:param name="lo"/>
    <xsl:param name="hi"/>
    <xsl:choose>
      <xsl:when test="$lo = $hi">
        <xsl:for-each select="$cols[$lo]">
          <xsl:variable name="rel"><xsl:call-template name="column-relative-width"/></xsl:variable>
          <xsl:variable name="n"><xsl:call-template name="column-count"/></xsl:variable>
          <xsl:value-of select="$rel * $n"/>
        </xsl:for-each>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="mid" select="floor(($lo + $hi) div 2)"/>
        <xsl:variable name="left">
          <xsl:call-template name="relative-total">
            <xsl:with-param name="cols" select="$cols"/><xsl:with-param name="lo" select="$lo"/><xsl:with-param name="hi" select="$mid"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:variable name="right">
          <xsl:call-template name="relative-total">
            <xsl:with-param name="cols" select="$cols"/><xsl:with-param name="lo" select="$mid + 1"/><xsl:with-param name="hi" select="$hi"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:value-of select="$left + $right"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A row of a table in text; a row without a repeat count is drawn
       directly, as most are. -->
  <xsl:template name="text-row">
    <xsl:param name="header" select="false()"/>
    <xsl:choose>
      <xsl:when test="not(@table:number-rows-repeated)">
        <xsl:call-template name="text-row-once"><xsl:with-param name="header" select="$header"/></xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="r" select="number(@table:number-rows-repeated)"/>
        <xsl:call-template name="repeat-text-row">
          <xsl:with-param name="n">
            <xsl:choose>
              <xsl:when test="not($r &gt;= 1)">1</xsl:when>
              <xsl:when test="$r &gt; $max-row-repeat"><xsl:value-of select="$max-row-repeat"/></xsl:when>
              <xsl:otherwise><xsl:value-of select="floor($r)"/></xsl:otherwise>
            </xsl:choose>
          </xsl:with-param>
          <xsl:with-param name="header" select="$header"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="repeat-text-row">
    <xsl:param name="n"/>
    <xsl:param name="header"/>
    <xsl:choose>
      <xsl:when test="not($n &gt;= 1)"/>
      <xsl:when test="$n = 1">
        <xsl:call-template name="text-row-once"><xsl:with-param name="header" select="$header"/></xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="half" select="floor($n div 2)"/>
        <xsl:call-template name="repeat-text-row">
          <xsl:with-param name="n" select="$half"/>
          <xsl:with-param name="header" select="$header"/>
        </xsl:call-template>
        <xsl:call-template name="repeat-text-row">
          <xsl:with-param name="n" select="$n - $half"/>
          <xsl:with-param name="header" select="$header"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="text-row-once">
    <xsl:param name="header"/>
    <tr>
      <xsl:if test="@table:style-name != ''">
        <xsl:attribute name="class"><xsl:value-of select="&row-class;"/></xsl:attribute>
      </xsl:if>
      <xsl:for-each select="table:table-cell">
        <xsl:choose>
          <xsl:when test="not(@table:number-columns-repeated)">
            <xsl:call-template name="cell-once"><xsl:with-param name="header" select="$header"/></xsl:call-template>
          </xsl:when>
          <xsl:otherwise>
            <xsl:variable name="cr" select="number(@table:number-columns-repeated)"/>
            <xsl:call-template name="repeat-cell">
              <xsl:with-param name="n">
                <xsl:choose>
                  <xsl:when test="not($cr &gt;= 1)">1</xsl:when>
                  <xsl:when test="$cr &gt; $max-columns"><xsl:value-of select="$max-columns"/></xsl:when>
                  <xsl:otherwise><xsl:value-of select="floor($cr)"/></xsl:otherwise>
                </xsl:choose>
              </xsl:with-param>
              <xsl:with-param name="header" select="$header"/>
            </xsl:call-template>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:for-each>
    </tr>
  </xsl:template>

  <!-- One table cell; numbers are set apart so that they align right. -->
  <!-- One spreadsheet cell; numbers are set apart so that they align right,
       a cell with one plain paragraph holds its text directly, and a value
       without its displayed text shows the stored value. -->
  <xsl:template name="sheet-cell">
    <td>
      <xsl:choose>
        <xsl:when test="@table:style-name != ''">
          <xsl:attribute name="class">
            <xsl:value-of select="&cell-class;"/>
            <xsl:if test="@office:value-type != 'string' and @office:value-type != 'boolean'"> n</xsl:if>
          </xsl:attribute>
        </xsl:when>
        <xsl:when test="@office:value-type[. != 'string' and . != 'boolean']">
          <xsl:attribute name="class">n</xsl:attribute>
        </xsl:when>
      </xsl:choose>
      <xsl:if test="@table:number-columns-spanned &gt; 1 or @table:number-rows-spanned &gt; 1">
        <xsl:call-template name="cell-spans"/>
      </xsl:if>
      <xsl:choose>
        <xsl:when test="not(*[2]) and text:p[not(@text:style-name)]">
          <xsl:apply-templates select="text:p/node()"/>
        </xsl:when>
        <xsl:when test="* or not(@office:value-type)"><xsl:apply-templates/></xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="(@office:value | @office:date-value | @office:time-value | @office:boolean-value | @office:string-value)[1]"/>
        </xsl:otherwise>
      </xsl:choose>
    </td>
  </xsl:template>

  <xsl:template name="cell-spans">
    <xsl:variable name="cs" select="number(@table:number-columns-spanned)"/>
    <xsl:variable name="rs" select="number(@table:number-rows-spanned)"/>
    <xsl:if test="$cs &gt; 1">
      <xsl:attribute name="colspan"><xsl:value-of select="floor(($cs &gt; 1000) * 1000 + ($cs &lt;= 1000) * $cs)"/></xsl:attribute>
    </xsl:if>
    <xsl:if test="$rs &gt; 1">
      <xsl:attribute name="rowspan"><xsl:value-of select="floor(($rs &gt; 65534) * 65534 + ($rs &lt;= 65534) * $rs)"/></xsl:attribute>
    </xsl:if>
  </xsl:template>

  <!-- One cell of a table in text (th in header rows), or of a sheet. -->
  <xsl:template name="cell-once">
    <xsl:param name="header" select="false()"/>
    <xsl:param name="sheet" select="false()"/>
    <xsl:choose>
      <xsl:when test="$sheet">
        <xsl:call-template name="sheet-cell"/>
      </xsl:when>
      <xsl:when test="$header">
        <th><xsl:call-template name="text-cell-content"/></th>
      </xsl:when>
      <xsl:otherwise>
        <td><xsl:call-template name="text-cell-content"/></td>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The class, spans and content of a cell of a table in text. -->
  <xsl:template name="text-cell-content">
    <xsl:if test="@table:style-name != ''">
      <xsl:attribute name="class">
        <xsl:value-of select="&cell-class;"/>
      </xsl:attribute>
    </xsl:if>
    <xsl:if test="@table:number-columns-spanned &gt; 1 or @table:number-rows-spanned &gt; 1">
      <xsl:call-template name="cell-spans"/>
    </xsl:if>
    <xsl:choose>
      <xsl:when test="* or not(@office:value-type)"><xsl:apply-templates/></xsl:when>
      <!-- A value without its displayed text: show the stored value. -->
      <xsl:otherwise>
        <xsl:value-of select="(@office:value | @office:date-value | @office:time-value | @office:boolean-value | @office:string-value)[1]"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- Spreadsheets                                                         -->
  <!-- ================================================================== -->

  <!-- A cell that shows something: it has content or a value. -->
  <!-- Used range: rows after the last non-empty row and columns after the
       last non-empty cell of any row are not drawn. -->
  <xsl:template match="table:table" mode="sheet">
    <xsl:variable name="table" select="."/>
    <xsl:variable name="rows" select="table:table-row | table:table-rows/table:table-row | table:table-header-rows/table:table-row
                                      | table:table-row-group//table:table-row[count(ancestor::table:table[1] | $table) = 1]"/>
    <!-- Rows with something to show. Most rows end with a used cell, which
         is tested first. -->
    <xsl:variable name="used-rows" select="$rows[*[last()][* or @office:value-type or self::table:covered-table-cell]
                                                 or table:table-cell[* or @office:value-type] or table:covered-table-cell]"/>
    <xsl:variable name="full-rows" select="$used-rows[*[last()][* or @office:value-type or self::table:covered-table-cell]]"/>
    <!-- The widest used row: rows that end with a used cell count all their
         cells, the others up to their last used cell. -->
    <!-- Cells that stand for more than one column; without them a row is as
         wide as its number of cells, a cheaper sort key. -->
    <xsl:variable name="plain" select="not($rows/*/@table:number-columns-repeated or $rows/*/@table:number-columns-spanned)"/>
    <xsl:variable name="full-width">
      <xsl:choose>
        <xsl:when test="$plain">
          <xsl:for-each select="$full-rows">
            <xsl:sort data-type="number" order="descending" select="count(*)"/>
            <xsl:if test="position() = 1"><xsl:value-of select="count(*)"/></xsl:if>
          </xsl:for-each>
        </xsl:when>
        <xsl:otherwise>
          <xsl:for-each select="$full-rows">
            <xsl:sort data-type="number" order="descending"
              select="count(*[not(@table:number-columns-repeated)]) + sum(*/@table:number-columns-repeated)
                      + sum(*[last()]/@table:number-columns-spanned) - number(boolean(*[last()]/@table:number-columns-spanned))"/>
            <xsl:if test="position() = 1">
              <xsl:value-of select="count(*[not(@table:number-columns-repeated)]) + sum(*/@table:number-columns-repeated)
                                    + sum(*[last()]/@table:number-columns-spanned) - number(boolean(*[last()]/@table:number-columns-spanned))"/>
            </xsl:if>
          </xsl:for-each>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="trimmed-width">
      <xsl:for-each select="$used-rows[not(*[last()][* or @office:value-type or self::table:covered-table-cell])]">
        <xsl:sort data-type="number" order="descending"
          select="count((table:table-cell[* or @office:value-type] | table:covered-table-cell)[last()]/preceding-sibling::*[not(@table:number-columns-repeated)])
                  + sum((table:table-cell[* or @office:value-type] | table:covered-table-cell)[last()]/preceding-sibling::*/@table:number-columns-repeated)
                  + sum((table:table-cell[* or @office:value-type] | table:covered-table-cell)[last()]/@table:number-columns-spanned)
                  + sum((table:table-cell[* or @office:value-type] | table:covered-table-cell)[last()]/@table:number-columns-repeated)
                  + not((table:table-cell[* or @office:value-type] | table:covered-table-cell)[last()]/@*[local-name() = 'number-columns-spanned' or local-name() = 'number-columns-repeated'])"/>
        <xsl:if test="position() = 1">
          <xsl:variable name="last" select="(table:table-cell[* or @office:value-type] | table:covered-table-cell)[last()]"/>
          <xsl:value-of select="count($last/preceding-sibling::*[not(@table:number-columns-repeated)])
                                + sum($last/preceding-sibling::*/@table:number-columns-repeated)
                                + sum($last/@table:number-columns-spanned) + sum($last/@table:number-columns-repeated)
                                + not($last/@table:number-columns-spanned or $last/@table:number-columns-repeated)"/>
        </xsl:if>
      </xsl:for-each>
    </xsl:variable>
    <xsl:variable name="maxcol-raw">
      <xsl:choose>
        <xsl:when test="string($trimmed-width) = ''"><xsl:value-of select="$full-width"/></xsl:when>
        <xsl:when test="string($full-width) = '' or number($trimmed-width) &gt; number($full-width)"><xsl:value-of select="$trimmed-width"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$full-width"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="maxcol">
      <xsl:choose>
        <xsl:when test="not(number($maxcol-raw) &gt;= 1)">0</xsl:when>
        <xsl:when test="number($maxcol-raw) &gt; $max-columns"><xsl:value-of select="$max-columns"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="number($maxcol-raw)"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="last-row" select="$used-rows[last()]"/>
    <xsl:variable name="rows-before-last">
      <xsl:choose>
        <xsl:when test="$last-row/parent::table:table and not(table:table-rows | table:table-header-rows | table:table-row-group)">
          <xsl:value-of select="count($last-row/preceding-sibling::table:table-row)"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="count($last-row/preceding::table:table-row[count(ancestor::table:table[1] | $table) = 1])"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <section class="sheet">
      <h2><xsl:value-of select="@table:name"/></h2>
      <xsl:for-each select="table:shapes/*">
        <div><xsl:apply-templates select="."/></div>
      </xsl:for-each>
      <xsl:if test="$maxcol &gt; 0">
        <div class="tw">
          <table>
            <xsl:call-template name="class-attr">
              <xsl:with-param name="value">
                <xsl:call-template name="style-class">
                  <xsl:with-param name="family" select="'table'"/>
                  <xsl:with-param name="name" select="@table:style-name"/>
                </xsl:call-template>
              </xsl:with-param>
            </xsl:call-template>
            <xsl:call-template name="colgroup"><xsl:with-param name="maxcol" select="$maxcol"/></xsl:call-template>
            <tbody>
              <!-- Rows mostly share one style: its class is worked out once. -->
              <xsl:variable name="row-style" select="string($rows[1]/@table:style-name)"/>
              <xsl:variable name="row-class">
                <xsl:if test="@table:style-name != ''"><xsl:for-each select="$rows[1]"><xsl:value-of select="&row-class;"/></xsl:for-each></xsl:if>
              </xsl:variable>
              <xsl:variable name="columns" select="number($maxcol)"/>
              <xsl:for-each select="$rows[position() &lt;= $rows-before-last + 1]">
                <xsl:choose>
                  <xsl:when test="not(@table:number-rows-repeated)">
                    <xsl:call-template name="sheet-row-once">
                      <xsl:with-param name="maxcol" select="$columns"/>
                      <xsl:with-param name="common-style" select="$row-style"/>
                      <xsl:with-param name="common-class" select="string($row-class)"/>
                      <xsl:with-param name="plain" select="$plain"/>
                    </xsl:call-template>
                  </xsl:when>
                  <xsl:otherwise>
                    <xsl:variable name="r" select="number(@table:number-rows-repeated)"/>
                    <xsl:variable name="used" select="table:table-cell[* or @office:value-type] or table:covered-table-cell"/>
                    <!-- Repeated rows with content are drawn repeatedly, within a
                         budget of cells per repeated row. -->
                    <xsl:variable name="cap">
                      <xsl:choose>
                        <xsl:when test="not($used)"><xsl:value-of select="$max-empty-run"/></xsl:when>
                        <xsl:when test="floor($max-repeat-cells div $columns) &lt; 1">1</xsl:when>
                        <xsl:when test="floor($max-repeat-cells div $columns) &lt; $max-row-repeat"><xsl:value-of select="floor($max-repeat-cells div $columns)"/></xsl:when>
                        <xsl:otherwise><xsl:value-of select="$max-row-repeat"/></xsl:otherwise>
                      </xsl:choose>
                    </xsl:variable>
                    <xsl:call-template name="repeat-row">
                      <xsl:with-param name="n">
                        <xsl:choose>
                          <xsl:when test="not($r &gt;= 1)">1</xsl:when>
                          <xsl:when test="$r &gt; $cap"><xsl:value-of select="$cap"/></xsl:when>
                          <xsl:otherwise><xsl:value-of select="floor($r)"/></xsl:otherwise>
                        </xsl:choose>
                      </xsl:with-param>
                      <xsl:with-param name="maxcol" select="$columns"/>
                    </xsl:call-template>
                  </xsl:otherwise>
                </xsl:choose>
              </xsl:for-each>
            </tbody>
          </table>
        </div>
      </xsl:if>
    </section>
  </xsl:template>

  <xsl:template name="sheet-row-once">
    <xsl:param name="maxcol"/>
    <!-- The class of rows of style $common-style, when the caller knows it. -->
    <xsl:param name="common-style" select="'&#10;'"/>
    <xsl:param name="common-class"/>
    <!-- True when no cell of the table stands for more than one column. -->
    <xsl:param name="plain" select="false()"/>
    <tr>
      <xsl:choose>
        <xsl:when test="string(@table:style-name) = ''"/>
        <xsl:when test="@table:style-name = $common-style and $common-class != ''">
          <xsl:attribute name="class"><xsl:value-of select="$common-class"/></xsl:attribute>
        </xsl:when>
        <xsl:otherwise>
          <xsl:attribute name="class"><xsl:value-of select="&row-class;"/></xsl:attribute>
        </xsl:otherwise>
      </xsl:choose>
      <xsl:choose>
        <!-- The usual row: one cell per column, ending with a used cell. -->
        <xsl:when test="$plain and *[last()][* or @office:value-type or self::table:covered-table-cell]">
          <xsl:for-each select="table:table-cell"><xsl:call-template name="sheet-cell"/></xsl:for-each>
          <xsl:if test="$maxcol - count(*) &gt; 0">
            <td colspan="{$maxcol - count(*)}"/>
          </xsl:if>
        </xsl:when>
        <xsl:otherwise>
          <xsl:variable name="last" select="(table:table-cell[* or @office:value-type] | table:covered-table-cell)[last()]"/>
          <xsl:choose>
            <xsl:when test="not($last)">
              <td colspan="{$maxcol}"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:variable name="last-end" select="count($last/preceding-sibling::*[not(@table:number-columns-repeated)])
                                    + sum($last/preceding-sibling::*/@table:number-columns-repeated)
                                    + sum($last/@table:number-columns-spanned) + sum($last/@table:number-columns-repeated)
                                    + not($last/@table:number-columns-spanned or $last/@table:number-columns-repeated)"/>
              <xsl:for-each select="$last/preceding-sibling::table:table-cell | $last/self::table:table-cell">
                <xsl:choose>
                  <xsl:when test="not(@table:number-columns-repeated &gt; 1)">
                    <xsl:call-template name="sheet-cell"/>
                  </xsl:when>
                  <xsl:otherwise>
                    <xsl:variable name="cr" select="number(@table:number-columns-repeated)"/>
                    <xsl:call-template name="repeat-cell">
                      <xsl:with-param name="n">
                        <xsl:choose>
                          <xsl:when test="$cr &gt; $maxcol"><xsl:value-of select="$maxcol"/></xsl:when>
                          <xsl:otherwise><xsl:value-of select="floor($cr)"/></xsl:otherwise>
                        </xsl:choose>
                      </xsl:with-param>
                      <xsl:with-param name="sheet" select="true()"/>
                    </xsl:call-template>
                  </xsl:otherwise>
                </xsl:choose>
              </xsl:for-each>
              <xsl:if test="$maxcol - $last-end &gt; 0">
                <td colspan="{$maxcol - $last-end}"/>
              </xsl:if>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:otherwise>
      </xsl:choose>
    </tr>
  </xsl:template>

  <!-- ================================================================== -->
  <!-- Frames and pictures in text                                          -->
  <!-- ================================================================== -->

  <!-- A frame on a slide is placed where it stands on the slide; elsewhere it
       flows with the text. -->
  <xsl:template match="draw:frame | draw:custom-shape | draw:rect | draw:ellipse | draw:circle | draw:polygon
                       | draw:polyline | draw:path | draw:line | draw:connector | draw:caption | draw:measure">
    <xsl:choose>
      <xsl:when test="(parent::draw:page or parent::style:master-page or parent::draw:g[ancestor::draw:page or ancestor::style:master-page])">
        <xsl:call-template name="slide-shape"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="flow-frame"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="draw:g">
    <xsl:apply-templates/>
  </xsl:template>

  <xsl:template match="draw:a">
    <xsl:variable name="href">
      <xsl:call-template name="safe-href"><xsl:with-param name="href" select="@xlink:href"/></xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$href != '' and not(ancestor::text:a)">
        <a href="{$href}" rel="noopener noreferrer"><xsl:apply-templates/></a>
      </xsl:when>
      <xsl:otherwise><xsl:apply-templates/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Size of a frame in CSS pixels, for the width and height attributes. -->
  <xsl:template name="px">
    <xsl:param name="v"/>
    <xsl:variable name="pt"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$v"/></xsl:call-template></xsl:variable>
    <xsl:if test="string(number($pt)) != 'NaN' and $pt &gt; 0">
      <xsl:value-of select="round($pt * 4 div 3)"/>
    </xsl:if>
  </xsl:template>

  <xsl:template name="flow-frame">
    <xsl:variable name="image" select="draw:image[1]"/>
    <xsl:variable name="src">
      <xsl:call-template name="picture-path"><xsl:with-param name="href" select="$image/@xlink:href"/></xsl:call-template>
    </xsl:variable>
    <xsl:variable name="alt" select="normalize-space((svg:title | svg:desc | $image/svg:title | $image/svg:desc)[1])"/>
    <xsl:variable name="inline" select="(ancestor::text:p or ancestor::text:h or ancestor::draw:frame) and boolean(ancestor::*[self::text:p or self::text:h or self::text:note-body or self::draw:frame[@presentation:class = 'title']][1][not(self::text:note-body)])"/>
    <xsl:choose>
      <xsl:when test="$src != ''">
        <img src="{$src}" alt="{$alt}">
          <xsl:variable name="w"><xsl:call-template name="px"><xsl:with-param name="v" select="@svg:width"/></xsl:call-template></xsl:variable>
          <xsl:variable name="h"><xsl:call-template name="px"><xsl:with-param name="v" select="@svg:height | @fo:min-height[not(../@svg:height)]"/></xsl:call-template></xsl:variable>
          <xsl:if test="$w != ''"><xsl:attribute name="width"><xsl:value-of select="$w"/></xsl:attribute></xsl:if>
          <xsl:if test="$h != ''"><xsl:attribute name="height"><xsl:value-of select="$h"/></xsl:attribute></xsl:if>
        </img>
        <!-- Text written into the picture (a caption on the image itself). -->
        <xsl:apply-templates select="$image/text:p | $image/text:list"/>
      </xsl:when>
      <xsl:when test="$image">
        <!-- A linked or missing picture is not fetched: its name stands in. -->
        <xsl:variable name="href">
          <xsl:call-template name="safe-href"><xsl:with-param name="href" select="$image/@xlink:href"/></xsl:call-template>
        </xsl:variable>
        <xsl:if test="$alt != ''">
          <xsl:choose>
            <xsl:when test="$href != '' and not(ancestor::text:a)"><a href="{$href}" rel="noopener noreferrer"><xsl:value-of select="$alt"/></a></xsl:when>
            <xsl:otherwise><span class="missing"><xsl:value-of select="$alt"/></span></xsl:otherwise>
          </xsl:choose>
        </xsl:if>
        <xsl:apply-templates select="$image/text:p | $image/text:list"/>
      </xsl:when>
      <xsl:when test="draw:text-box or text:p or text:list">
        <xsl:variable name="w"><xsl:call-template name="css-length"><xsl:with-param name="v" select="@svg:width"/></xsl:call-template></xsl:variable>
        <xsl:choose>
          <xsl:when test="$inline or parent::text:span or parent::text:a">
            <span class="frame">
              <xsl:if test="$w != ''"><xsl:attribute name="style"><xsl:value-of select="concat('width:', $w)"/></xsl:attribute></xsl:if>
              <xsl:apply-templates select="draw:text-box/node() | text:p | text:list"/>
            </span>
          </xsl:when>
          <xsl:otherwise>
            <div class="frame">
              <xsl:if test="$w != ''"><xsl:attribute name="style"><xsl:value-of select="concat('width:', $w)"/></xsl:attribute></xsl:if>
              <xsl:apply-templates select="draw:text-box/node() | text:p | text:list"/>
            </div>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:when>
      <xsl:otherwise>
        <!-- Objects (charts, formulas) without a picture show only their name. -->
        <xsl:apply-templates select="draw:object | draw:object-ole | draw:applet | draw:plugin | draw:floating-frame"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="draw:object | draw:object-ole | draw:applet | draw:plugin | draw:floating-frame"/>

  <!-- ================================================================== -->
  <!-- Slides                                                               -->
  <!-- ================================================================== -->

  <xsl:template match="draw:page">
    <xsl:variable name="master-name" select="@draw:master-page-name"/>
    <xsl:variable name="master" select="$styles-root/office:master-styles/style:master-page[@style:name = $master-name][1]"/>
    <xsl:variable name="layout-name" select="$master/@style:page-layout-name"/>
    <xsl:variable name="layout" select="$styles-root/office:automatic-styles/style:page-layout[@style:name = $layout-name]/style:page-layout-properties"/>
    <xsl:variable name="w0"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$layout/@fo:page-width"/></xsl:call-template></xsl:variable>
    <xsl:variable name="h0"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$layout/@fo:page-height"/></xsl:call-template></xsl:variable>
    <xsl:variable name="w">
      <xsl:choose>
        <xsl:when test="number($w0) &gt; 10 and number($w0) &lt; 20000"><xsl:value-of select="format-number($w0, '0.##')"/></xsl:when>
        <xsl:otherwise>793.7</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="h">
      <xsl:choose>
        <xsl:when test="number($h0) &gt; 10 and number($h0) &lt; 20000"><xsl:value-of select="format-number($h0, '0.##')"/></xsl:when>
        <xsl:otherwise>446.5</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="page-style" select="@draw:style-name"/>
    <xsl:variable name="page-props" select="$content/office:automatic-styles/style:style[@style:family = 'drawing-page' and @style:name = $page-style]/style:drawing-page-properties"/>
    <xsl:variable name="classes">
      <xsl:text>canvas</xsl:text>
      <xsl:if test="not($page-props/@presentation:background-visible = 'false')">
        <xsl:for-each select="$master">
          <xsl:text> </xsl:text>
          <xsl:call-template name="style-class">
            <xsl:with-param name="family" select="'drawing-page'"/>
            <xsl:with-param name="name" select="@draw:style-name"/>
          </xsl:call-template>
        </xsl:for-each>
      </xsl:if>
      <xsl:if test="$page-props/@draw:fill and $page-props/@draw:fill != 'none'">
        <xsl:text> </xsl:text>
        <xsl:call-template name="style-class">
          <xsl:with-param name="family" select="'drawing-page'"/>
          <xsl:with-param name="name" select="$page-style"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <section class="slide" id="slide-{count(preceding-sibling::draw:page) + 1}">
      <div class="{normalize-space($classes)}" style="--w:{$w};--h:{$h}">
        <xsl:if test="not($page-props/@presentation:background-objects-visible = 'false')">
          <!-- Frames of a presentation class on a master page (title, outline,
               header, footer, number...) are layout, not content. -->
          <xsl:apply-templates select="$master/*[not(@presentation:class)]"/>
        </xsl:if>
        <xsl:apply-templates select="*[not(@presentation:placeholder = 'true')]"/>
      </div>
      <xsl:variable name="notes" select="presentation:notes//draw:frame[@presentation:class = 'notes'][normalize-space(.) != '']"/>
      <xsl:if test="$notes">
        <aside class="slide-notes">
          <xsl:apply-templates select="$notes/draw:text-box/node()"/>
        </aside>
      </xsl:if>
    </section>
  </xsl:template>

  <!-- A shape on a slide: a box placed at its position, drawn as a picture,
       an outline or a coloured box, with its text inside. -->
  <xsl:template name="slide-shape">
    <xsl:variable name="box">
      <xsl:call-template name="shape-box"/>
    </xsl:variable>
    <xsl:variable name="image" select="draw:image[1]"/>
    <xsl:variable name="src">
      <xsl:call-template name="picture-path"><xsl:with-param name="href" select="$image/@xlink:href"/></xsl:call-template>
    </xsl:variable>
    <xsl:variable name="geometry-kind">
      <xsl:call-template name="geometry-kind"/>
    </xsl:variable>
    <xsl:variable name="geometry" select="$geometry-kind != ''"/>
    <xsl:variable name="classes">
      <xsl:text>shape </xsl:text>
      <xsl:call-template name="style-class">
        <xsl:with-param name="family" select="'presentation'"/>
        <xsl:with-param name="name" select="@presentation:style-name"/>
      </xsl:call-template>
      <xsl:text> </xsl:text>
      <xsl:call-template name="style-class">
        <xsl:with-param name="family" select="'graphic'"/>
        <xsl:with-param name="name" select="@draw:style-name"/>
      </xsl:call-template>
      <xsl:if test="$geometry"> geo</xsl:if>
      <xsl:if test="self::draw:ellipse or self::draw:circle or draw:enhanced-geometry/@draw:type = 'ellipse'
                    or draw:enhanced-geometry/@draw:type = 'circle'"> ell</xsl:if>
      <!-- A shape whose outline cannot be drawn shows only its text, rather
           than a box of the wrong form. -->
      <xsl:if test="self::draw:custom-shape and not($geometry) and not(contains(' rectangle square round-rectangle round-square ellipse circle ', concat(' ', draw:enhanced-geometry/@draw:type, ' ')))"> bare</xsl:if>
    </xsl:variable>
    <xsl:variable name="text-class">
      <xsl:text>tb </xsl:text>
      <xsl:call-template name="style-class">
        <xsl:with-param name="family" select="'paragraph'"/>
        <xsl:with-param name="name" select="@draw:text-style-name"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="texts" select="draw:text-box/node() | text:p | text:list | table:table | $image/text:p[node()]"/>
    <xsl:variable name="has-text" select="normalize-space(draw:text-box | text:p | text:list | table:table | $image/text:p) != ''"/>
    <xsl:variable name="title" select="@presentation:class = 'title' and $has-text"/>
    <xsl:if test="$box != '' and ($has-text or $src != '' or $geometry or contains($classes, '-'))">
      <xsl:element name="{substring('divh2', 1 + 3 * number(boolean($title)), 3 - number(boolean($title)))}">
        <xsl:attribute name="class"><xsl:value-of select="normalize-space($classes)"/></xsl:attribute>
        <xsl:attribute name="style"><xsl:value-of select="$box"/></xsl:attribute>
        <xsl:choose>
          <xsl:when test="$src != ''">
            <img src="{$src}" alt="{normalize-space((svg:title | svg:desc)[1])}"/>
          </xsl:when>
          <xsl:when test="$geometry">
            <xsl:call-template name="shape-geometry"/>
          </xsl:when>
        </xsl:choose>
        <xsl:if test="$has-text">
          <xsl:choose>
            <xsl:when test="$title">
              <span class="{normalize-space($text-class)}"><xsl:apply-templates select="$texts"/></span>
            </xsl:when>
            <xsl:otherwise>
              <div class="{normalize-space($text-class)}"><xsl:apply-templates select="$texts"/></div>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:if>
      </xsl:element>
    </xsl:if>
  </xsl:template>

  <!-- left, top, width and height of a shape in slide units; nothing when the
       shape has no usable position. -->
  <xsl:template name="shape-box">
    <xsl:variable name="x">
      <xsl:choose>
        <xsl:when test="self::draw:line or self::draw:connector">
          <xsl:call-template name="min-pt"><xsl:with-param name="a" select="@svg:x1"/><xsl:with-param name="b" select="@svg:x2"/></xsl:call-template>
        </xsl:when>
        <xsl:when test="@svg:x"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:x"/></xsl:call-template></xsl:when>
        <xsl:otherwise><xsl:call-template name="transform-translate"><xsl:with-param name="axis" select="1"/></xsl:call-template></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="y">
      <xsl:choose>
        <xsl:when test="self::draw:line or self::draw:connector">
          <xsl:call-template name="min-pt"><xsl:with-param name="a" select="@svg:y1"/><xsl:with-param name="b" select="@svg:y2"/></xsl:call-template>
        </xsl:when>
        <xsl:when test="@svg:y"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:y"/></xsl:call-template></xsl:when>
        <xsl:otherwise><xsl:call-template name="transform-translate"><xsl:with-param name="axis" select="2"/></xsl:call-template></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="w">
      <xsl:choose>
        <xsl:when test="self::draw:line or self::draw:connector">
          <xsl:call-template name="span-pt"><xsl:with-param name="a" select="@svg:x1"/><xsl:with-param name="b" select="@svg:x2"/></xsl:call-template>
        </xsl:when>
        <xsl:otherwise><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:width"/></xsl:call-template></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="h">
      <xsl:choose>
        <xsl:when test="self::draw:line or self::draw:connector">
          <xsl:call-template name="span-pt"><xsl:with-param name="a" select="@svg:y1"/><xsl:with-param name="b" select="@svg:y2"/></xsl:call-template>
        </xsl:when>
        <xsl:when test="@svg:height"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:height"/></xsl:call-template></xsl:when>
        <xsl:otherwise><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@fo:min-height"/></xsl:call-template></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="string(number($x)) != 'NaN' and string(number($y)) != 'NaN' and string(number($w)) != 'NaN'">
      <xsl:value-of select="concat('left:calc(var(--u)*', format-number($x, '0.##'), ');top:calc(var(--u)*', format-number($y, '0.##'),
                            ');width:calc(var(--u)*', format-number($w, '0.##'), ');')"/>
      <xsl:if test="string(number($h)) != 'NaN'">
        <xsl:value-of select="concat('height:calc(var(--u)*', format-number($h, '0.##'), ');')"/>
      </xsl:if>
      <xsl:variable name="rotation" select="normalize-space(substring-before(substring-after(@draw:transform, 'rotate'), ')'))"/>
      <xsl:variable name="rad" select="number(normalize-space(translate($rotation, '(', ' ')))"/>
      <xsl:if test="string($rad) != 'NaN' and $rad != 0 and not(@svg:x)">
        <xsl:value-of select="concat('transform-origin:0 0;transform:rotate(', format-number(-$rad, '0.####'), 'rad);')"/>
      </xsl:if>
    </xsl:if>
  </xsl:template>

  <xsl:template name="transform-translate">
    <xsl:param name="axis"/>
    <xsl:variable name="t" select="normalize-space(translate(substring-before(substring-after(@draw:transform, 'translate'), ')'), '(', ' '))"/>
    <xsl:choose>
      <xsl:when test="$axis = 1"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="substring-before($t, ' ')"/></xsl:call-template></xsl:when>
      <xsl:otherwise><xsl:call-template name="to-pt"><xsl:with-param name="v" select="substring-after($t, ' ')"/></xsl:call-template></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="min-pt">
    <xsl:param name="a"/>
    <xsl:param name="b"/>
    <xsl:variable name="pa"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$a"/></xsl:call-template></xsl:variable>
    <xsl:variable name="pb"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$b"/></xsl:call-template></xsl:variable>
    <xsl:choose>
      <xsl:when test="number($pa) &lt; number($pb)"><xsl:value-of select="$pa"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="$pb"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="span-pt">
    <xsl:param name="a"/>
    <xsl:param name="b"/>
    <xsl:variable name="pa"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$a"/></xsl:call-template></xsl:variable>
    <xsl:variable name="pb"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="$b"/></xsl:call-template></xsl:variable>
    <xsl:choose>
      <xsl:when test="number($pa) &lt; number($pb)"><xsl:value-of select="$pb - $pa"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="$pa - $pb"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Which outline a shape can be drawn with: poly, path, line, custom, or
       nothing (then it is a box). -->
  <xsl:template name="geometry-kind">
    <xsl:choose>
      <xsl:when test="(self::draw:polygon or self::draw:polyline) and @svg:viewBox and @draw:points">poly</xsl:when>
      <xsl:when test="self::draw:path and @svg:viewBox and @svg:d">path</xsl:when>
      <xsl:when test="self::draw:line or self::draw:connector">
        <xsl:variable name="x1"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:x1"/></xsl:call-template></xsl:variable>
        <xsl:variable name="x2"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:x2"/></xsl:call-template></xsl:variable>
        <xsl:variable name="y1"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:y1"/></xsl:call-template></xsl:variable>
        <xsl:variable name="y2"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:y2"/></xsl:call-template></xsl:variable>
        <xsl:if test="string(number($x1) + number($x2) + number($y1) + number($y2)) != 'NaN'">line</xsl:if>
      </xsl:when>
      <!-- Paths made only of plain coordinates and the commands SVG shares. -->
      <xsl:when test="self::draw:custom-shape and draw:enhanced-geometry/@svg:viewBox and normalize-space(draw:enhanced-geometry/@draw:enhanced-path) != ''
                      and translate(draw:enhanced-geometry/@draw:enhanced-path, '0123456789 .-MLCQZNFSmlcqz', '') = ''">custom</xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- An SVG outline for shapes whose geometry is given by points or path data. -->
  <xsl:template name="shape-geometry">
    <xsl:variable name="kind"><xsl:call-template name="geometry-kind"/></xsl:variable>
    <xsl:choose>
      <xsl:when test="$kind = 'poly'">
        <svg viewBox="{@svg:viewBox}" preserveAspectRatio="none" aria-hidden="true">
          <xsl:element name="{local-name()}">
            <xsl:attribute name="points"><xsl:value-of select="@draw:points"/></xsl:attribute>
            <xsl:if test="self::draw:polyline"><xsl:attribute name="style">fill:none</xsl:attribute></xsl:if>
          </xsl:element>
        </svg>
      </xsl:when>
      <xsl:when test="$kind = 'path'">
        <svg viewBox="{@svg:viewBox}" preserveAspectRatio="none" aria-hidden="true">
          <path d="{@svg:d}"/>
        </svg>
      </xsl:when>
      <xsl:when test="$kind = 'line'">
        <xsl:variable name="x1"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:x1"/></xsl:call-template></xsl:variable>
        <xsl:variable name="x2"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:x2"/></xsl:call-template></xsl:variable>
        <xsl:variable name="y1"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:y1"/></xsl:call-template></xsl:variable>
        <xsl:variable name="y2"><xsl:call-template name="to-pt"><xsl:with-param name="v" select="@svg:y2"/></xsl:call-template></xsl:variable>
        <svg viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
          <line x1="{100 * number($x1 &gt; $x2)}" y1="{100 * number($y1 &gt; $y2)}"
                x2="{100 * number($x2 &gt; $x1)}" y2="{100 * number($y2 &gt; $y1)}"
                style="stroke:var(--s,#000)"/>
        </svg>
      </xsl:when>
      <xsl:when test="$kind = 'custom'">
        <svg viewBox="{draw:enhanced-geometry/@svg:viewBox}" preserveAspectRatio="none" aria-hidden="true">
          <path d="{normalize-space(translate(draw:enhanced-geometry/@draw:enhanced-path, 'NFS', '   '))}"/>
        </svg>
      </xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- Text in presentations also lives directly in shapes. -->
  <xsl:template match="draw:text-box">
    <xsl:apply-templates/>
  </xsl:template>

</xsl:stylesheet>
