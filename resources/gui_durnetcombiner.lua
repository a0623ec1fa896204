-- Durnet Combiner: the target slot, the eight inputs with their filters, the interface and the
-- offsets, the SMUX proof and adaptive modes; a test signal when showTestSignals is set.

getWindowSize = getWindowSize or function() return 630, 200 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  createOSCGroup()
  local target, inputs, interface, offsets, misc = combinerGroups(8, 40)
  local x = pad + windowEdgePad
  local top = contentTop()
  placeGroupsInColumn({inputs, offsets}, x, top, 4)
  local right = x + math.max(inputs:width(), offsets:width()) + pad
  local column = {target, interface}
  if misc then column[#column + 1] = misc end
  local lowest = placeGroupsInColumn(column, right, top, 4)
  add(paramButton("SMUX Proof", "SMUX Proof", right, lowest - 22, 80, 16))
  add(paramButton("Adaptive Mode", "Adaptive", right + 88, lowest - 22, 80, 16))
end
